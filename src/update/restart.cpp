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

// A descriptor the replacing program inherits, named by an environment variable.
struct HandedOver {
  const char* variable;
  int fd;
  int flags = -1;  // its descriptor flags before the hand-over; -1 when it cannot cross
};

// This process's environment without any earlier value of the hand-over variables, plus the
// descriptors that cross. Read on the loop, where the environment is changed, so no writer runs
// meanwhile.
std::vector<std::string> environment_with(const std::vector<HandedOver>& crossing) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const bool ours = text.starts_with(std::string(kListenerVariable) + "=") ||
                      text.starts_with(std::string(kHomeLockVariable) + "=");
    if (!ours) entries.emplace_back(text);
  }
  for (const auto& h : crossing)
    if (h.flags >= 0) entries.push_back(std::string(h.variable) + "=" + std::to_string(h.fd));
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

  // The listening socket and the home lock alone outlive this image; connections already
  // accepted end with it.
  std::vector<HandedOver> crossing{{kListenerVariable, installation.listener},
                                   {kHomeLockVariable, installation.home_lock}};
  for (auto& h : crossing) h.flags = h.fd >= 0 ? ::fcntl(h.fd, F_GETFD) : -1;
  close_all_on_exec();
  for (auto& h : crossing)
    if (h.flags >= 0 && ::fcntl(h.fd, F_SETFD, h.flags & ~FD_CLOEXEC) != 0) h.flags = -1;
  std::vector<std::string> environment = environment_with(crossing);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ::execve(installation.executable.c_str(), argv.data(), envp.data());
  const int error = errno;
  // Still here: the old image goes on, and the descriptors are again its own only.
  for (const auto& h : crossing)
    if (h.flags >= 0) ::fcntl(h.fd, F_SETFD, h.flags | FD_CLOEXEC);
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

namespace {

std::optional<int> take_handed_over(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  const std::string value(text);
  ::unsetenv(variable);
  int fd = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (error != std::errc() || end != value.data() + value.size() || fd <= STDERR_FILENO) return std::nullopt;
  return fd;
}

}  // namespace

std::optional<int> take_handed_over_listener() { return take_handed_over(kListenerVariable); }

std::optional<int> take_handed_over_home_lock() { return take_handed_over(kHomeLockVariable); }

}  // namespace ostrel::update
