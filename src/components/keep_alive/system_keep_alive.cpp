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
  if (active()) return;
  disable();  // a child that died, or one still waiting to confirm, is replaced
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
      hold_with({caffeinate->string(), "-i", "-w", std::to_string(::getpid())}, false);
#endif
    } else {
      spdlog::warn("keep-alive: caffeinate is not on the search path; the computer may sleep");
    }
  } else if (name == "Windows") {
#ifdef _WIN32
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
  if (!confirmed_by_echo) return;
  // An inhibitor that already failed does not read the probe; what it said before ending is still read.
  inhibitor_->write(kProbe);
  inhibitor_->wait_for_output(kProbe, confirm_within);
  if (!inhibitor_->has_written(kProbe))
    spdlog::warn("keep-alive: {} has not confirmed its hold within {} ms (not active until it does): {}", argv.front(),
                 confirm_within.count(), inhibitor_->output());
}

void SystemKeepAlive::disable() {
  if (inhibitor_) {
    inhibitor_->stop();
    inhibitor_.reset();
  }
#ifdef _WIN32
  if (execution_state_held_) SetThreadExecutionState(ES_CONTINUOUS);
#endif
  execution_state_held_ = false;
}

bool SystemKeepAlive::active() const {
  if (execution_state_held_) return true;
  if (!inhibitor_ || !inhibitor_->running()) return false;
  return !confirmed_by_echo_ || inhibitor_->has_written(kProbe);
}

}  // namespace ostrel::keep_alive
