#include "update/restart.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::update {

namespace {

boost::asio::awaitable<void> restart_after(Installation installation, std::shared_ptr<spdlog::logger> log,
                                           std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  log->info("Restarting Ostrel after update...");
  log->flush();

  std::vector<char*> argv;
  for (auto& argument : installation.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
#ifdef CLOSE_RANGE_CLOEXEC
  // The listening socket and every other descriptor end with this process image.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  ::execv(installation.executable.c_str(), argv.data());
  log->error("Restart failed: cannot start {}: {}", installation.executable.string(), std::strerror(errno));
}

}  // namespace

void schedule_restart(boost::asio::any_io_executor loop, const Installation& installation,
                      std::shared_ptr<spdlog::logger> log, std::chrono::milliseconds delay) {
  boost::asio::co_spawn(loop, restart_after(installation, std::move(log), delay), [](std::exception_ptr) {
    // A restart cancelled by the gateway's own shutdown has nothing left to do.
  });
}

}  // namespace ostrel::update
