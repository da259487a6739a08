#pragma once
// Child processes of the gateway. Programs are started without a shell, each leading a process
// group of its own; both output pipes are drained while the child runs; a time limit kills the
// child's group when it expires. When the child ends, whatever it left running in its group is
// killed, and it is reaped on the loop (never waited for there). On Linux a child dies with the
// gateway, however the gateway ends. A program the user's browser or desktop keeps running is
// started detached instead: its own session, standard streams on the null device, and it outlives
// the gateway.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::process {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Command {
  // argv[0] is a path, or a program name looked up on the search path.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  // Absent: the child inherits the gateway's environment. Present: exactly these variables.
  std::optional<Environment> env;
  std::chrono::milliseconds timeout{60'000};
  // Bytes kept of each output stream; the rest is still read (so the child never blocks on a
  // full pipe) and dropped.
  std::size_t output_limit = 1024 * 1024;
  // Written to the child's standard input, which is then closed. Absent: the null device.
  std::optional<std::string> input;
};

struct Outcome {
  int exit_code = -1;        // the child's exit status; 128 + signal when a signal ended it
  bool timed_out = false;    // the time limit expired and the child was killed
  std::string out;           // standard output, at most `output_limit` bytes
  std::string err;           // standard error, likewise
  bool out_truncated = false;
  bool err_truncated = false;
};

// The program could not be started: not found, not executable, or the system refused.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `command` to its end or its time limit, on the calling coroutine's executor. The run ends
// when the child ends: what it wrote by then is the outcome, even if something it started still
// holds its output open (that is killed with the child's group). Throws StartError when the
// program cannot be started.
boost::asio::awaitable<Outcome> run(Command command);

// Environment of the gateway itself as name/value pairs, for building a child's environment.
Environment current_environment();

// The full path of argv[0]: taken as it is when it names a folder, else looked up on `search_path`
// (the PATH of `env` when given, else the gateway's). Throws StartError when there is none.
std::filesystem::path resolve_program(const std::string& program, const std::optional<Environment>& env);

// Starts `argv` detached from the gateway: a new session, standard streams on the null device, no
// shell, and reaped when it exits (never a zombie of the gateway). Returns its process id. Throws
// StartError when it cannot be started. `on_exit`, when given, is called with the program's exit
// status (128 + the signal when a signal ended it) once it has ended, on the thread that reaped it.
int start_detached(const std::vector<std::string>& argv, const std::optional<Environment>& env = std::nullopt,
                   std::function<void(int exit_status)> on_exit = {});

// A child the gateway keeps running until it stops it, such as a program that holds a lock for as
// long as it lives. Started without a shell in a process group of its own. Its standard input is a
// pipe whose writing end only the gateway holds, so a child that reads it sees its end as soon as
// the gateway is gone, however the gateway ends; its output and error output share one pipe read
// on the loop (the first 64 KiB are kept). Nothing here ever waits on the loop: the child's end is
// watched there, and when it ends (by itself or by stop()) whatever it left running in its group
// is killed and it is reaped. Used from the loop thread only.
class HeldChild {
 public:
  // Throws StartError when the program cannot be started.
  HeldChild(boost::asio::any_io_executor loop, const std::vector<std::string>& argv);
  ~HeldChild();  // stop()
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  // False once the child has ended (as the loop has seen) or was stopped.
  bool running() const;
  // Whether the child's output so far contains `text`.
  bool has_written(std::string_view text) const;
  // What the child wrote so far, error output included.
  const std::string& output() const;
  // Writes `text` to the child's input without waiting. False when the child no longer reads it
  // or its input is full (a broken pipe raises SIGPIPE then, which the gateway ignores).
  bool write(std::string_view text);
  // Called on the loop with the child's output when the child ends by itself (never after stop()).
  void on_end(std::function<void(const std::string& output)> callback);
  // Closes the child's input, asks its process group to end (SIGTERM, then SIGKILL a second later
  // if it has not) and returns at once; the child is reaped on the loop when it has ended.
  void stop();

  struct Held;  // shared with the coroutines that watch the child

 private:
  std::shared_ptr<Held> held_;
};

}  // namespace ostrel::process
