#pragma once
// The record of the skills the user and the agent created, updated and deleted: one JSON object
// per line, appended, oldest first. An append that fails leaves the file as it was; a line that is
// not a JSON object (one damaged outside the gateway) is skipped when reading, and the lines after
// it are read as ever.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel::skills {

class ImprovementLog {
 public:
  explicit ImprovementLog(std::filesystem::path file) : file_(std::move(file)) {}

  // Appends {"timestamp": UTC time "2025-03-01T14:05:09Z", "action", "skill_name", "category",
  // "by", "reason"} as one line and syncs it. The folder must exist. Throws std::system_error with
  // the system's reason ("No space left on device", "File too large"); the file is then cut back
  // to its length before, so no part of the entry stays.
  void record(const std::string& action, const std::string& skill_name, const std::string& category,
              const std::string& by, const std::string& reason);

  // The entries in the order written. A missing file is an empty log; one that cannot be read
  // throws std::system_error.
  boost::json::array entries() const;

  // At most `limit` entries, newest first.
  boost::json::array recent(std::int64_t limit) const;

  // {"total_created", "total_updated", "total_deleted", "categories": category -> skills created
  // in it, "recent": the ten newest entries, newest first}.
  boost::json::object stats() const;

  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace ostrel::skills
