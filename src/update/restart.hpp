#pragma once
// The restart after an update: the process is replaced in place by the program it was started
// as, with the same command line, so a program that pip replaced on disk runs in its place.
#include "update/installation.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace spdlog {
class logger;
}

namespace ostrel::update {

// After `delay` on `loop` (so the answer announcing the update reaches the user interface), logs
// "Restarting Ostrel after update..." on `log` and replaces the process. Every descriptor is
// closed on the way (none survives into the new program), so it can bind the same address at
// once. When the replacement fails, the running gateway goes on and the failure is logged.
void schedule_restart(boost::asio::any_io_executor loop, const Installation& installation,
                      std::shared_ptr<spdlog::logger> log,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(1500));

}  // namespace ostrel::update
