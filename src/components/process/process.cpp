#include "components/process/process.hpp"

#include "components/platform/platform.hpp"
#include "components/process/child_end.hpp"
#include "components/process/child_setup.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <boost/process/v2/environment.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace ostrel::process {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {

std::vector<std::string> environment_lines(const Environment& env) {
  std::vector<std::string> lines;
  lines.reserve(env.size());
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

std::optional<std::string> lookup(const Environment& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

// What one output stream of a child has given so far.
struct Captured {
  std::string& text;
  bool& truncated;
  std::size_t limit;

  void keep(const char* data, std::size_t n) {
    const std::size_t room = limit - std::min(limit, text.size());
    text.append(data, std::min(n, room));
    if (n > room) truncated = true;
  }
};

// Takes what is already in `pipe` without waiting for more: once the child has ended, everything
// it wrote is there, and a pipe something it left behind still holds may never reach its end.
void sweep(asio::readable_pipe& pipe, Captured& captured) {
  constexpr std::size_t kAtMost = 16 * 1024 * 1024;  // a writer that escaped the group cannot keep us here
  const int fd = pipe.native_handle();
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::array<char, 16 * 1024> chunk;
  for (std::size_t taken = 0; taken < kAtMost;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more now, or the end
    captured.keep(chunk.data(), static_cast<std::size_t>(n));
    taken += static_cast<std::size_t>(n);
  }
}

// Reads `pipe` until its end, or until the child has ended (`ended`) and what it wrote is taken.
asio::awaitable<void> drain(asio::readable_pipe& pipe, Captured captured, const bool& ended) {
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    if (ended) {
      sweep(pipe, captured);
      co_return;
    }
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    captured.keep(chunk.data(), n);
    if (ec == asio::error::operation_aborted && ended) continue;  // cancelled because the child ended: sweep
    if (ec) co_return;  // end of stream, the pipe was closed, or the run was cancelled
  }
}

asio::awaitable<void> feed(asio::writable_pipe& pipe, const std::string& input) {
  boost::system::error_code ec;  // a child that exits without reading its input is not an error
  co_await asio::async_write(pipe, asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
  pipe.close(ec);
}

// Waits for the child to end (its group is killed and it is reaped then), and lets the stream
// readers and the input writer stop: they no longer wait for pipes that what the child left behind
// may hold open.
asio::awaitable<void> await_end(ChildEnd& end, int& status, bool& ended, asio::readable_pipe& out,
                                asio::readable_pipe& err, asio::writable_pipe& in) {
  status = co_await end.wait();
  ended = true;
  boost::system::error_code ignored;  // cancelling reads and closing a pipe the child has gone from cannot fail in a way that matters
  out.cancel(ignored);
  err.cancel(ignored);
  in.close(ignored);
}

}  // namespace

Environment current_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return env;
}

std::filesystem::path resolve_program(const std::string& program, const std::optional<Environment>& env) {
  std::optional<std::string> search_path;
  if (env) {
    search_path = lookup(*env, "PATH");
  } else {
    search_path = platform::read_environment("PATH");
  }
  auto found = platform::find_on_path(program, search_path.value_or(""));
  if (!found) throw StartError("Program not found: " + program);
  return *found;
}

asio::awaitable<Outcome> run(Command command) {
  if (command.argv.empty()) throw StartError("No program to run");
  auto executor = co_await asio::this_coro::executor;
  const auto program = resolve_program(command.argv.front(), command.env);
  const std::vector<std::string> args(command.argv.begin() + 1, command.argv.end());

  asio::readable_pipe out_read(executor), err_read(executor);
  asio::writable_pipe out_write(executor), err_write(executor);
  asio::connect_pipe(out_read, out_write);
  asio::connect_pipe(err_read, err_write);
  asio::readable_pipe in_read(executor);
  asio::writable_pipe in_write(executor);
  if (command.input) asio::connect_pipe(in_read, in_write);
  for (int fd : {out_read.native_handle(), out_write.native_handle(), err_read.native_handle(),
                 err_write.native_handle(), in_read.native_handle(), in_write.native_handle()})
    if (fd >= 0) close_on_exec(fd);  // the child gets its ends through its standard streams only

  const std::vector<std::string> env_lines = environment_lines(command.env ? *command.env : current_environment());
  const auto start_dir = command.cwd.value_or(std::filesystem::current_path());

  const bp::filesystem::path executable(program.string());
  const bp::filesystem::path folder(start_dir.string());
  auto start = [&](auto&& stdin_binding) {
    return bp::process(executor, executable, args, bp::process_stdio{stdin_binding, out_write, err_write},
                       bp::process_start_dir{folder},
                       bp::process_environment{env_lines}, ChildSetup{});
  };
  std::optional<bp::process> child;
  try {
    child.emplace(command.input ? start(in_read) : start(nullptr));
  } catch (const boost::system::system_error& e) {
    throw StartError("Cannot start " + command.argv.front() + ": " + e.code().message());
  }
  // The child holds its own ends now; closing ours lets the reads see the end of the streams.
  out_write.close();
  err_write.close();
  if (command.input) in_read.close();

  // From here on the child is watched by ChildEnd alone; Boost.Process would wait for it on its own.
  const int pid = child->id();
  child->detach();
  auto end = std::make_shared<ChildEnd>(executor, pid);

  Outcome outcome;
  auto deadline = std::make_shared<asio::steady_timer>(executor, command.timeout);
  auto timed_out = std::make_shared<bool>(false);
  deadline->async_wait([deadline, timed_out, end](boost::system::error_code ec) {
    if (ec || end->reaped()) return;
    *timed_out = true;
    end->signal_group(SIGKILL);  // the whole group the child leads
  });

  int status = 0;
  bool ended = false;
  Captured out{outcome.out, outcome.out_truncated, command.output_limit};
  Captured err{outcome.err, outcome.err_truncated, command.output_limit};
  if (command.input) {
    co_await (drain(out_read, out, ended) && drain(err_read, err, ended) && feed(in_write, *command.input) &&
              await_end(*end, status, ended, out_read, err_read, in_write));
  } else {
    co_await (drain(out_read, out, ended) && drain(err_read, err, ended) &&
              await_end(*end, status, ended, out_read, err_read, in_write));
  }
  deadline->cancel();
  outcome.timed_out = *timed_out;
  outcome.exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  co_return outcome;
}

int start_detached(const std::vector<std::string>& argv, const std::optional<Environment>& env,
                   std::function<void(int exit_status)> on_exit) {
  if (argv.empty()) throw StartError("No program to run");
  const auto program = resolve_program(argv.front(), env);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_lines;
  std::vector<char*> env_ptrs;
  if (env) {
    env_lines = environment_lines(*env);
    for (auto& line : env_lines) env_ptrs.push_back(line.data());
    env_ptrs.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attributes, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the gateway ignores these two; the child should not inherit that
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(),
                               env ? env_ptrs.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw StartError("Cannot start " + argv.front() + ": " + std::strerror(rc));
  // The child outlives any request; a small thread collects its exit status when it ends.
  std::thread([pid, on_exit = std::move(on_exit)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (on_exit) on_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
  }).detach();
  return pid;
}

}  // namespace ostrel::process
