#include "components/pc/action_log.hpp"

#include <chrono>
#include <utility>

namespace ostrel::pc {

void ActionLog::record(const std::string& action, const std::optional<std::string>& target_app) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  boost::json::object entry{{"action", action}};
  if (target_app) entry["target_app"] = *target_app;
  entry["timestamp"] = std::chrono::duration<double>(now).count();
  append(std::move(entry));
}

void ActionLog::append(boost::json::object entry) {
  if (capacity_ == 0) return;
  if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
  entries_.push_back(std::move(entry));
}

}  // namespace ostrel::pc
