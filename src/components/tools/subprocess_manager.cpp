/*
 * Each child is entered under a fresh id before process::run is awaited and is removed when the
 * coroutine ends, so running() lists only children in flight. Ids count up from 1 and std::map
 * orders by id, so the list comes out oldest first. The mutex guards both the counter and the map.
 */
#include "components/tools/subprocess_manager.hpp"

#include <boost/json/object.hpp>

#include <utility>

namespace ostrel::tools {

SubprocessManager::SubprocessManager(std::string python) : python_(std::move(python)) {}

boost::asio::awaitable<process::Outcome> SubprocessManager::run(process::Command command) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // The program recorded is argv's first element, or empty text when argv is empty.
    running_.emplace(id, Child{command.argv.empty() ? std::string() : command.argv.front(),
                               std::chrono::system_clock::now()});
  }
  // The entry leaves the list however the run ends: finished, failed to start, or cancelled.
  struct Forget {
    SubprocessManager& manager;
    std::uint64_t id;
    // Runs when the coroutine frame is destroyed, which happens too when process::run throws
    // StartError.
    ~Forget() {
      std::lock_guard lock(manager.mutex_);
      manager.running_.erase(id);
    }
  } forget{*this, id};
  co_return co_await process::run(std::move(command));
}

boost::json::array SubprocessManager::running() const {
  std::lock_guard lock(mutex_);
  boost::json::array children;
  for (const auto& [id, child] : running_) {
    // Start time as fractional seconds since the epoch.
    const double started = std::chrono::duration<double>(child.started.time_since_epoch()).count();
    children.emplace_back(boost::json::object{{"id", id}, {"program", child.program}, {"started", started}});
  }
  return children;
}

}  // namespace ostrel::tools
