#pragma once
// The installer's commands: a child process run without a shell in a working folder, with a time
// limit, its output read as text; and the removal of pip's noise from its error text.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::update {

// How much of each output stream of a command is kept: every message people read in an answer
// fits, and a command that floods its output (read to its end and dropped) keeps the answer, and
// the work of building it on the loop, small.
inline constexpr std::size_t kOutputKept = 64 * 1024;

struct CommandResult {
  int exit_code = 0;
  std::string out;  // UTF-8, invalid bytes replaced with U+FFFD; the first kOutputKept bytes
  std::string err;
};

// Runs `cmd` (program first) in `cwd` (absent: the gateway's own folder) for at most `timeout`.
// A command that runs out of time is killed and answers (1, "", "Command timed out"). A program
// that cannot be started throws process::StartError.
boost::asio::awaitable<CommandResult> run(std::vector<std::string> cmd, std::optional<std::string> cwd = std::nullopt,
                                          std::chrono::seconds timeout = std::chrono::seconds(120));

// pip's error text without the lines that are only noise ("WARNING: Ignoring invalid
// distribution", "DEPRECATION:"), trimmed.
std::string clean_pip_stderr(std::string_view stderr_text);

// `text` without the white space around it.
std::string trimmed(std::string_view text);
// The first `count` characters (code points) of UTF-8 `text`.
std::string first_characters(std::string_view text, std::size_t count);
// `bytes` as UTF-8 text, each invalid sequence replaced with U+FFFD.
std::string utf8_replacing_invalid(std::string_view bytes);

}  // namespace ostrel::update
