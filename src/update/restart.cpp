#include "update/restart.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace ostrel::update {

namespace {

// Marks every descriptor from 3 up to be closed by exec.
void close_all_on_exec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// This process's environment without any earlier OSTREL_LISTEN_FD, plus `extra` when given.
// Read on the loop, where the environment is changed, so no writer runs meanwhile.
std::vector<std::string> environment_with(const std::optional<std::string>& extra) {
  std::vector<std::string> entries;
  const std::string prefix = std::string(kListenerVariable) + "=";
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) entries.emplace_back(*entry);
  }
  if (extra) entries.push_back(prefix + *extra);
  return entries;
}

boost::asio::awaitable<void> restart_after(Installation installation, std::shared_ptr<spdlog::logger> log,
                                           std::function<void()> failed, std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  log->info("Restarting Ostrel after update...");
  log->flush();

  std::vector<char*> argv;
  for (auto& argument : installation.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The listening socket alone outlives this image; connections already accepted end with it.
  const int listener = installation.listener;
  const int listener_flags = listener >= 0 ? ::fcntl(listener, F_GETFD) : -1;
  std::optional<std::string> handed_over;
  close_all_on_exec();
  if (listener_flags >= 0 && ::fcntl(listener, F_SETFD, listener_flags & ~FD_CLOEXEC) == 0)
    handed_over = std::to_string(listener);
  std::vector<std::string> environment = environment_with(handed_over);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ::execve(installation.executable.c_str(), argv.data(), envp.data());
  const int error = errno;
  // Still here: the old image goes on, and the socket is again its own only.
  if (listener_flags >= 0) ::fcntl(listener, F_SETFD, listener_flags | FD_CLOEXEC);
  log->error("Restart failed: cannot start {}: {}", installation.executable.string(), std::strerror(error));
  if (failed) failed();
}

}  // namespace

void schedule_restart(boost::asio::any_io_executor loop, const Installation& installation,
                      std::shared_ptr<spdlog::logger> log, std::function<void()> failed,
                      std::chrono::milliseconds delay) {
  boost::asio::co_spawn(loop, restart_after(installation, std::move(log), std::move(failed), delay),
                        [](std::exception_ptr) {
                          // A restart cancelled by the gateway's own shutdown has nothing left to do.
                        });
}

std::optional<int> take_handed_over_listener() {
  const char* text = std::getenv(kListenerVariable);
  if (text == nullptr) return std::nullopt;
  const std::string value(text);
  ::unsetenv(kListenerVariable);
  int fd = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (error != std::errc() || end != value.data() + value.size() || fd <= STDERR_FILENO) return std::nullopt;
  return fd;
}

}  // namespace ostrel::update
