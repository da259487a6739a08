/*
 * Chooses a sleep inhibitor by the platform's name and keeps at most one. hold_with starts a held
 * child process; on Windows a thread execution state is set instead. disable releases either.
 * active reports a hold while the child runs and, where confirmation by echo was asked for, once
 * the probe came back. An unrecognised name holds nothing.
 */
#include "components/keep_alive/system_keep_alive.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ostrel::keep_alive {

namespace {
// What `cat` is given to echo: seen on its output, the lock is held.
constexpr std::string_view kProbe = "ostrel keep-alive holds\n";
}  // namespace

SystemKeepAlive::SystemKeepAlive(boost::asio::any_io_executor loop, std::shared_ptr<const platform::Platform> platform)
    : loop_(std::move(loop)), platform_(std::move(platform)) {}

SystemKeepAlive::~SystemKeepAlive() { disable(); }

void SystemKeepAlive::enable() {
  if (execution_state_held_) return;
  if (inhibitor_ && inhibitor_->running()) return;  // holding, or about to confirm its hold
  // Clears a child that has ended, so a fresh one takes its place.
  disable();  // an inhibitor that ended is replaced
  const std::string name = platform_->system();
  if (name == "Linux") {
    if (auto inhibit = platform_->which("systemd-inhibit")) {
      hold_with({inhibit->string(), "--what=sleep:idle", "--who=Ostrel", "--why=Keep-alive is on", "--mode=block",
                 "cat"},
                true);
    } else {
      spdlog::warn("keep-alive: systemd-inhibit is not on the search path; the computer may sleep");
    }
  } else if (name == "Darwin") {
    if (auto caffeinate = platform_->which("caffeinate")) {
#ifndef _WIN32
      // caffeinate reads no input, so no probe is used; it ends when this process does.
      hold_with({caffeinate->string(), "-i", "-w", std::to_string(::getpid())}, false);
#endif
    } else {
      spdlog::warn("keep-alive: caffeinate is not on the search path; the computer may sleep");
    }
  } else if (name == "Windows") {
#ifdef _WIN32
    // A nonzero result means the call succeeded.
    execution_state_held_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
#endif
  }
}

void SystemKeepAlive::hold_with(const std::vector<std::string>& argv, bool confirmed_by_echo) {
  try {
    inhibitor_ = std::make_unique<process::HeldChild>(loop_, argv);
  } catch (const process::StartError& e) {
    spdlog::warn("keep-alive: {}; the computer may sleep", e.what());
    return;
  }
  confirmed_by_echo_ = confirmed_by_echo;
  // Nothing waits for the confirmation: active() turns true when the echo has been read on the loop.
  if (confirmed_by_echo) inhibitor_->write(kProbe);
  // Only logs the end; nothing restarts the inhibitor.
  inhibitor_->on_end([program = argv.front(), confirmed_by_echo](const std::string& output) {
    if (confirmed_by_echo && output.find(kProbe) == std::string::npos)
      spdlog::warn("keep-alive: {} ended without holding the lock; the computer may sleep: {}", program, output);
    else
      spdlog::warn("keep-alive: {} ended; the computer may sleep until keep-alive is switched on again", program);
  });
}

void SystemKeepAlive::disable() {
  if (inhibitor_) {
    inhibitor_->stop();
    inhibitor_.reset();
  }
#ifdef _WIN32
  // ES_CONTINUOUS alone clears the earlier system-required request.
  if (execution_state_held_) SetThreadExecutionState(ES_CONTINUOUS);
#endif
  execution_state_held_ = false;
}

bool SystemKeepAlive::active() const {
  if (execution_state_held_) return true;
  if (!inhibitor_ || !inhibitor_->running()) return false;
  // For caffeinate, running is enough; for systemd-inhibit, the echoed probe must have been seen.
  return !confirmed_by_echo_ || inhibitor_->has_written(kProbe);
}

}  // namespace ostrel::keep_alive
