#include "components/skills/improvement_log.hpp"

#include "http/json_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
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
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file_.string());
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
  std::ifstream in(file_);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec) && !ec) return all;
    throw std::system_error(errno, std::generic_category(), "cannot read " + file_.string());
  }
  std::string line;
  while (std::getline(in, line)) {
    boost::system::error_code ec;
    json::value entry = http::parse_json(line, ec);
    if (!ec && entry.is_object()) all.push_back(std::move(entry));
  }
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + file_.string());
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
