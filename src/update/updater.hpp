#pragma once
// The self-update service: what the update check and the installer need to know about this
// installation and how they reach the outside (package index, release records, child processes),
// and the restart that follows a successful update.
#include "components/platform/platform.hpp"
#include "base/worker_pool.hpp"
#include "packaging/release.hpp"
#include "update/installation.hpp"

#include <functional>
#include <memory>

namespace ostrel::update {

class Updater {
 public:
  // Replaces the running process with the updated program (see restart.hpp). Called after a
  // successful update, it returns at once; when the replacement fails it calls `failed` on the
  // loop, and this process goes on serving (and may be updated again).
  using Restart = std::function<void(std::function<void()> failed)>;

  Updater(Installation installation, base::WorkerPool& pool, std::shared_ptr<const platform::Platform> platform,
          Restart restart, const packaging::RunningInterpreter& running = packaging::installation_runtime())
      : installation_(std::move(installation)),
        pool_(pool),
        platform_(std::move(platform)),
        restart_(std::move(restart)),
        running_(running) {}

  const Installation& installation() const { return installation_; }
  base::WorkerPool& pool() { return pool_; }
  const platform::Platform& platform() const { return *platform_; }
  const packaging::RunningInterpreter& running() const { return running_; }
  // From here until the process is replaced, no other update may start: the restart would cut
  // its installer off half way.
  void schedule_restart() {
    restart_pending_ = true;
    restart_([this] { restart_pending_ = false; });
  }
  bool restart_pending() const { return restart_pending_; }

  // True while an update is being applied: a second one must not drive the installer meanwhile.
  bool applying = false;

 private:
  Installation installation_;
  base::WorkerPool& pool_;
  std::shared_ptr<const platform::Platform> platform_;
  Restart restart_;
  bool restart_pending_ = false;
  const packaging::RunningInterpreter& running_;
};

}  // namespace ostrel::update
