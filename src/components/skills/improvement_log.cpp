#include "components/skills/improvement_log.hpp"

#include "base/json_text.hpp"
#include "base/safe_read.hpp"
#include "base/unique_fd.hpp"

#include <spdlog/spdlog.h>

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

// Appends `bytes` to `fd` (opened with O_APPEND) in one write. A write the file system cuts short
// (a disk nearly full, a file-size limit) is carried on, so the failing write tells the reason;
// the data is then synced. Answers 0, or the errno of the step that failed.
int append_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// An entry as `record` writes it: every key a text (other keys may follow).
bool has_entry_shape(const json::value& entry) {
  if (!entry.is_object()) return false;
  for (std::string_view key : {"timestamp", "action", "skill_name", "category", "by", "reason"}) {
    const json::value* v = entry.get_object().if_contains(key);
    if (v == nullptr || !v->is_string()) return false;
  }
  return true;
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
  std::string line = base::to_json(entry) + "\n";
  // Only a regular file is appended to: a device in the log's place is not even opened, and
  // O_NONBLOCK keeps a named pipe from holding the caller until a reader comes.
  struct stat facts {};
  if (::stat(file_.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode))
    throw std::system_error(base::not_regular_file_error(), "cannot append to " + file_.string());
  base::UniqueFd fd(::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (fd.fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file_.string());
  if (::fstat(fd.fd, &facts) != 0) throw std::system_error(errno, std::generic_category(), "cannot append to " + file_.string());
  if (!S_ISREG(facts.st_mode)) throw std::system_error(base::not_regular_file_error(), "cannot append to " + file_.string());
  const off_t before = facts.st_size;
  // A last line cut short (a crash mid-write, a copy from elsewhere) is ended first, so this entry
  // is a line of its own and is not lost to the damaged one.
  char last = '\n';
  if (before > 0 && ::pread(fd.fd, &last, 1, before - 1) == 1 && last != '\n') line.insert(0, "\n");
  if (int error = append_whole(fd.fd, line); error != 0) {
    // Cut back to the length before, so no part of the entry stays for the next one to be glued to.
    if (::ftruncate(fd.fd, before) != 0)
      spdlog::error("improvement log: {} keeps part of an entry; cutting it back failed: {}", file_.string(),
                    std::generic_category().message(errno));
    throw std::system_error(error, std::generic_category(), "cannot append to " + file_.string());
  }
}

json::array ImprovementLog::entries() const {
  json::array all;
  const base::FileRead read = base::read_regular_file(file_, {.max_bytes = base::kLogCap});
  if (read.outcome == base::ReadOutcome::missing) return all;
  if (!read.ok()) throw read.failure(file_);
  std::string_view rest = read.bytes;
  std::size_t skipped = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    boost::system::error_code ec;
    json::value entry = base::parse_json(line, ec);
    if (!ec && has_entry_shape(entry)) all.push_back(std::move(entry));
    else if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++skipped;
  }
  // A line that is not an entry (cut short, edited by hand) is left out of the log and its counts.
  if (skipped > 0)
    spdlog::warn("improvement log: {} has {} line(s) that are not entries; they are left out", file_.string(), skipped);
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
