#pragma once
// The desktop context of an X11 desktop. Each reading runs the display reader (display_reader.hpp)
// as a child process under a time limit, so a display that is lost, answers garbage or stops
// answering costs that one reading its failure answer and nothing else: no Xlib call runs in the
// gateway, and the gateway does not load the X libraries at all.
#include "components/pc/context_engine.hpp"
#include "components/platform/platform.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::pc {

// The gateway itself, run as the display reader: `/proc/self/exe --read-x11-display`.
std::vector<std::string> gateway_display_reader();

class X11ContextEngine : public ContextEngine {
 public:
  // `reader` is the command that runs read_display_and_print; the display name is added as its
  // last argument.
  explicit X11ContextEngine(std::shared_ptr<const platform::Platform> platform,
                            std::vector<std::string> reader = gateway_display_reader(),
                            std::chrono::milliseconds time_limit = std::chrono::seconds(2));

  // Requests that come while a reading is under way share it instead of starting their own.
  boost::asio::awaitable<DesktopContext> get_context(bool force_refresh = false) override;
  ActionLog& action_log() override { return log_; }

 private:
  struct Reading;
  boost::asio::awaitable<DesktopContext> read_display(const std::string& display);

  std::shared_ptr<const platform::Platform> platform_;
  std::vector<std::string> reader_;
  std::chrono::milliseconds time_limit_;
  ActionLog log_;
  std::shared_ptr<Reading> under_way_;
  std::optional<DesktopContext> last_;
  std::chrono::steady_clock::time_point last_read_{};
};

// The context the display reader's facts describe (its JSON output). Throws std::runtime_error
// when the text is not such facts.
DesktopContext context_from_facts(std::string_view facts);

// Whether the desktop can be controlled here: Windows and macOS always have a desktop; on other
// systems an X display must be named (DISPLAY).
bool display_available(const platform::Platform& platform);

}  // namespace ostrel::pc
