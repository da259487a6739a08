#include "components/skills/improvement_log.hpp"

#include "http/json_text.hpp"
#include "http/safe_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

namespace ostrel::skills {

namespace json = boost::json;

namespace {

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string text_of(const json::object& entry, std::string_view key) {
  const json::value* v = entry.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// At most `limit` entries of `all`, newest first.
json::array newest_first(const json::array& all, std::size_t limit) {
  json::array newest;
  for (auto it = all.rbegin(); it != all.rend() && newest.size() < limit; ++it) newest.push_back(*it);
  return newest;
}

}  // namespace

void ImprovementLog::record(const std::string& action, const std::string& skill_name, const std::string& category,
                            const std::string& by, const std::string& reason) {
  json::object entry{{"timestamp", utc_now()}, {"action", action},     {"skill_name", skill_name},
                     {"category", category},   {"by", by},             {"reason", reason}};
  const std::string line = http::to_json(entry) + "\n";
  // Only a regular file is appended to: a device in the log's place is not even opened, and
  // O_NONBLOCK keeps a named pipe from holding the caller until a reader comes.
  struct stat facts {};
  if (::stat(file_.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode))
    throw std::system_error(http::not_regular_file_error(), "cannot append to " + file_.string());
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file_.string());
  std::error_code refused;
  if (::fstat(fd, &facts) != 0) refused = std::error_code(errno, std::generic_category());
  else if (!S_ISREG(facts.st_mode)) refused = http::not_regular_file_error();
  if (refused) {
    ::close(fd);
    throw std::system_error(refused, "cannot append to " + file_.string());
  }
  // One write of the whole line: appends from two writers never interleave within a line.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  int saved = errno;
  bool whole = n == static_cast<ssize_t>(line.size());
  bool synced = whole && ::fsync(fd) == 0;
  if (whole && !synced) saved = errno;
  ::close(fd);
  if (!whole) throw std::system_error(n < 0 ? saved : EIO, std::generic_category(), "cannot append to " + file_.string());
  if (!synced) throw std::system_error(saved, std::generic_category(), "cannot sync " + file_.string());
}

json::array ImprovementLog::entries() const {
  json::array all;
  const http::FileRead read = http::read_regular_file(file_, {.max_bytes = http::kLogCap});
  if (read.outcome == http::ReadOutcome::missing) return all;
  if (!read.ok()) throw read.failure(file_);
  std::string_view rest = read.bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    boost::system::error_code ec;
    json::value entry = http::parse_json(line, ec);
    if (!ec && entry.is_object()) all.push_back(std::move(entry));
  }
  return all;
}

json::array ImprovementLog::recent(std::int64_t limit) const {
  if (limit <= 0) return {};
  return newest_first(entries(), static_cast<std::size_t>(limit));
}

json::object ImprovementLog::stats() const {
  json::array all = entries();
  std::int64_t created = 0, updated = 0, deleted = 0;
  json::object categories;
  for (const auto& value : all) {
    const json::object& entry = value.get_object();
    const std::string action = text_of(entry, "action");
    if (action == "created") {
      ++created;
      std::string category = text_of(entry, "category");
      if (category.empty()) category = "custom";
      json::value& count = categories[category];
      count = count.is_int64() ? count.get_int64() + 1 : 1;
    } else if (action == "updated") {
      ++updated;
    } else if (action == "deleted") {
      ++deleted;
    }
  }
  return json::object{{"total_created", created},   {"total_updated", updated}, {"total_deleted", deleted},
                      {"categories", std::move(categories)}, {"recent", newest_first(all, 10)}};
}

}  // namespace ostrel::skills
