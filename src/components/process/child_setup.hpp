#pragma once
// What every child the gateway starts through Boost.Process gets, shared by the runners here.
#include <boost/process/v2/process.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::process {

namespace bp = boost::process::v2;

// In the child, just before the program starts: makes it the leader of a new process group, so
// the gateway can kill everything it started, and keeps every descriptor other than its three
// standard streams from reaching the program (Boost 1.81's launcher leaves some of them open,
// which would keep a pipe from ever reaching its end).
struct ChildSetup {
  template <class Launcher>
  bp::error_code on_exec_setup(Launcher&, const bp::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) != 0) return bp::error_code(errno, bp::system_category());
#ifdef CLOSE_RANGE_CLOEXEC
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    return {};
  }
};

inline void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace ostrel::process
