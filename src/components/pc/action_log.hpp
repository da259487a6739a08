#pragma once
// The recent actions desktop tools performed ("click", "type", …), oldest first. Bounded: the
// oldest entries give way once it is full.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::pc {

class ActionLog {
 public:
  explicit ActionLog(std::size_t capacity = 500) : capacity_(capacity) {}

  // Appends {"action", "target_app" (when known), "timestamp" (seconds since the epoch)}.
  void record(const std::string& action, const std::optional<std::string>& target_app = std::nullopt);
  // Appends an entry as a desktop tool built it.
  void append(boost::json::object entry);

  const boost::json::array& entries() const { return entries_; }

 private:
  std::size_t capacity_;
  boost::json::array entries_;
};

}  // namespace ostrel::pc
