#pragma once
// What every child the gateway starts through Boost.Process gets, shared by the runners here.
#include <boost/process/v2/process.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>

namespace ostrel::process {

namespace bp = boost::process::v2;

// In the child, just before the program starts:
// - makes it the leader of a new process group, so the gateway can end everything it started;
// - on Linux, has the kernel kill it when the gateway ends, however the gateway ends (a `kill -9`
//   included), so no child lives on unsupervised. A gateway that ended while the child was being
//   set up is caught by comparing the parent with the one that started it;
// - keeps every descriptor other than its three standard streams from reaching the program (Boost
//   1.81's launcher leaves some of them open, which would keep a pipe from ever reaching its end).
// Programs meant to outlive the gateway (the browsers it launches) are started by start_detached,
// without any of this.
struct ChildSetup {
  pid_t gateway = ::getpid();  // taken in the gateway, before the child is made

  template <class Launcher>
  bp::error_code on_exec_setup(Launcher&, const bp::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) != 0) return bp::error_code(errno, bp::system_category());
#ifdef __linux__
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return bp::error_code(errno, bp::system_category());
    if (::getppid() != gateway) ::_exit(127);
#endif
#ifdef CLOSE_RANGE_CLOEXEC
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    return {};
  }
};

inline void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace ostrel::process
