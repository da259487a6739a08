#pragma once
// The desktop context of an X11 desktop, read through Xlib on the worker pool. Each reading opens
// its own connection to the display named by DISPLAY and gives up after a time limit, so a display
// that stops answering never holds a request for long.
#include "components/pc/context_engine.hpp"
#include "components/platform/platform.hpp"
#include "http/worker_pool.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace ostrel::pc {

class X11ContextEngine : public ContextEngine {
 public:
  X11ContextEngine(http::WorkerPool& pool, std::shared_ptr<const platform::Platform> platform,
                   std::chrono::milliseconds time_limit = std::chrono::seconds(2));

  boost::asio::awaitable<DesktopContext> get_context(bool force_refresh = false) override;
  ActionLog& action_log() override { return log_; }

 private:
  http::WorkerPool& pool_;
  std::shared_ptr<const platform::Platform> platform_;
  std::chrono::milliseconds time_limit_;
  ActionLog log_;
  std::optional<DesktopContext> last_;
  std::chrono::steady_clock::time_point last_read_{};
};

// Whether the desktop can be controlled here: Windows and macOS always have a desktop; on other
// systems an X display must be named (DISPLAY).
bool display_available(const platform::Platform& platform);

}  // namespace ostrel::pc
