#pragma once
// The gateway's keep-alive, by platform:
// - Linux: a `systemd-inhibit --what=sleep:idle` child found on the search path, holding the lock
//   for as long as it runs. The command it holds the lock for is `cat` reading a pipe only the
//   gateway writes to: it echoes a probe line once the lock is taken (which proves the hold), and
//   ends when the gateway ends, however it ends, so the lock never outlives the gateway.
// - macOS: `caffeinate -i -w <gateway pid>`, which also ends with the gateway.
// - Windows: SetThreadExecutionState on the loop thread.
// Nothing here waits on the loop: enable() starts the inhibitor and returns, and active() turns
// true once its confirmation has been read there. A child that dies makes active() false, and
// what it ran (`cat`) ends with it. disable(), and destroying the service, close the child's
// input and end its process group; it is reaped on the loop.
#include "components/keep_alive/keep_alive.hpp"
#include "components/platform/platform.hpp"
#include "components/process/process.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

namespace ostrel::keep_alive {

class SystemKeepAlive final : public KeepAlive {
 public:
  SystemKeepAlive(boost::asio::any_io_executor loop, std::shared_ptr<const platform::Platform> platform);
  ~SystemKeepAlive() override;

  void enable() override;
  void disable() override;
  bool active() const override;
  std::string system() const override { return platform_->system(); }

 private:
  void hold_with(const std::vector<std::string>& argv, bool confirmed_by_echo);

  boost::asio::any_io_executor loop_;
  std::shared_ptr<const platform::Platform> platform_;
  std::unique_ptr<process::HeldChild> inhibitor_;
  bool confirmed_by_echo_ = false;
  bool execution_state_held_ = false;  // Windows
};

}  // namespace ostrel::keep_alive
