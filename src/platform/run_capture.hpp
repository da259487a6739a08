#pragma once
// Running a program once and reading what it prints: no shell, standard input empty, standard
// error left to the gateway's own, a time limit after which the program is killed, and the
// program always waited for, so nothing is left behind.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

struct CapturedRun {
  std::string output;           // standard output, at most the limit asked for
  bool timed_out = false;       // killed at the time limit
  std::optional<int> exit_code; // none when it ended by a signal or was killed
};

// `command[0]` is a path, or a name looked up on the search path. Throws std::system_error when
// the program cannot be started. Output beyond `max_output` bytes is read and dropped.
CapturedRun run_capture(const std::vector<std::string>& command, std::chrono::milliseconds timeout,
                        std::size_t max_output);

}  // namespace ostrel::platform
