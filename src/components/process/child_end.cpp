/*
 * Waits for one child to end without blocking the event loop, then kills its process group and
 * reaps it. wait loops on has_ended, sleeping on pidfd readiness or on a 50 ms timer. waitid
 * reports the end without consuming it, so the group kill happens while the pid is still held. The
 * destructor handles a child that wait never reaped.
 */
#include "components/process/child_end.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <thread>

namespace ostrel::process {

namespace asio = boost::asio;

namespace {

int open_pidfd([[maybe_unused]] int pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // Gives -1 when the call fails or is not available, and the constructor then falls back to
  // polling.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

// Whether the child has ended, leaving it unreaped. Throws when it cannot be asked.
bool has_ended(int pid) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child a zombie so its pid and group id stay reserved; si_pid stays
    // 0 while the child still runs.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) throw boost::system::system_error(errno, boost::system::system_category(), "waiting for a child");
  }
}

int reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ChildEnd::ChildEnd(const asio::any_io_executor& loop, int pid) : pid_(pid), poll_(loop) {
  if (int fd = open_pidfd(pid); fd >= 0) pidfd_.emplace(loop, fd);
}

ChildEnd::~ChildEnd() {
  if (reaped_) return;
  signal_group(SIGKILL);
  ::kill(pid_, SIGKILL);
  // The reaping happens on a detached thread because waitpid blocks until the killed child is
  // gone.
  std::thread([pid = pid_] { reap(pid); }).detach();
}

void ChildEnd::signal_group(int signal) const {
  if (!reaped_) ::kill(-pid_, signal);
}

asio::awaitable<int> ChildEnd::wait() {
  using namespace std::chrono_literals;
  while (!has_ended(pid_)) {
    if (pidfd_) {
      co_await pidfd_->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    } else {
      poll_.expires_after(50ms);
      co_await poll_.async_wait(asio::use_awaitable);
    }
  }
  signal_group(SIGKILL);  // what the child left behind ends with it
  const int status = reap(pid_);  // prompt: the child has already ended
  reaped_ = true;
  co_return status;
}

}  // namespace ostrel::process
