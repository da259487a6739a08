/*
 * Starts a command with posix_spawnp, with its standard output on a pipe and its standard input
 * opened from /dev/null. It then reads the pipe against a deadline until end of file, the time
 * limit, or a poll or read failure. Output past max_output is still read and dropped, so the child
 * never stalls on a full pipe. On a timeout the child's process group is killed, and then the
 * child is reaped with waitpid.
 */
#include "platform/run_capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace ostrel::platform {

namespace {

// Closes its descriptor on destruction, so both pipe ends are released when a throw leaves the
// function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

CapturedRun run_capture(const std::vector<std::string>& command, std::chrono::milliseconds timeout,
                        std::size_t max_output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  Fd read_end{fds[0]}, write_end{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> args(command);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A process group of its own, so the time limit ends whatever the program started as well.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args.at(0).c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot run " + command[0]);
  ::close(write_end.fd);
  // Closing the parent's write end is what lets read see end of file once the child exits; the -1
  // keeps the destructor from closing it again.
  write_end.fd = -1;

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline that has already passed counts as a timeout.
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the time ran out; a failure other than EINTR ends the loop without
    // counting as a timeout.
    if (n <= 0) {
      run.timed_out = n == 0;
      break;
    }
    char buf[4096];
    const ssize_t got = ::read(read_end.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // For example, max_output 10 with 8 bytes kept gives room 2, so 2 bytes of a 4096-byte read
    // are kept; after that room is 0 and reads only drain the pipe.
    const auto room = max_output - std::min(max_output, run.output.size());
    run.output.append(buf, std::min(room, static_cast<std::size_t>(got)));
  }
  // The negative pid names the group set up at spawn, so programs the child started are killed
  // too.
  if (run.timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit_code stays empty after a timeout or a death by signal.
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace ostrel::platform
