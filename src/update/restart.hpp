#pragma once
// The restart after an update: the process is replaced in place by the program it was started
// as, with the same command line, so a program that pip replaced on disk runs in its place. The
// listening socket goes across to the new program, which serves the same address from its first
// moment: clients that connect meanwhile wait in the socket's queue instead of being refused.
#include "update/installation.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

namespace ostrel::update {

// The environment variables that tell the replacing program the numbers of the listening socket
// and of the home folder's lock it inherits.
inline constexpr const char* kListenerVariable = "OSTREL_LISTEN_FD";
inline constexpr const char* kHomeLockVariable = "OSTREL_LOCK_FD";

// After `delay` on `loop` (so the answer announcing the update reaches the user interface), logs
// "Restarting Ostrel after update..." on `log` and replaces the process. Every descriptor but
// the installation's listening socket and home lock is closed on the way; those stay open and
// their numbers are passed in OSTREL_LISTEN_FD and OSTREL_LOCK_FD. When the replacement fails,
// the failure is logged, `failed` is called on `loop` and the running gateway goes on.
void schedule_restart(boost::asio::any_io_executor loop, const Installation& installation,
                      std::shared_ptr<spdlog::logger> log, std::function<void()> failed = nullptr,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(1500));

// Reads and removes OSTREL_LISTEN_FD: the descriptor handed over by the gateway this process
// replaced, or nothing (unset, or not a descriptor number above the standard streams). Removed so
// no child inherits it. Call first thing in main, before any thread starts.
std::optional<int> take_handed_over_listener();
// The same for OSTREL_LOCK_FD.
std::optional<int> take_handed_over_home_lock();

}  // namespace ostrel::update
