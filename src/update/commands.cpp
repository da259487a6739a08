/*
 * Runs installer commands through process::run with a time limit and an output cap, and turns the
 * outcome into a CommandResult of UTF-8 text. It also holds the text helpers used on pip's error
 * output: splitting it into lines, dropping noise lines, trimming white space and cutting text to
 * a number of code points.
 */
#include "update/commands.hpp"

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "components/process/process.hpp"

#include <cstdint>

namespace ostrel::update {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The line is trimmed first, so white space before a noise prefix still matches.
bool is_noise(std::string_view line) {
  const std::string kept = trimmed(line);
  return kept.starts_with("WARNING: Ignoring invalid distribution") || kept.starts_with("DEPRECATION:");
}

}  // namespace

boost::asio::awaitable<CommandResult> run(std::vector<std::string> cmd, std::optional<std::string> cwd,
                                          std::chrono::seconds timeout) {
  process::Command command{.argv = std::move(cmd), .timeout = timeout, .output_limit = kOutputKept};
  if (cwd) command.cwd = *cwd;
  process::Outcome outcome = co_await process::run(std::move(command));
  // A timed-out command reports exit code 1 with empty output, whatever the child wrote.
  if (outcome.timed_out) co_return CommandResult{1, "", "Command timed out"};
  co_return CommandResult{outcome.exit_code, utf8_replacing_invalid(outcome.out), utf8_replacing_invalid(outcome.err)};
}

std::string clean_pip_stderr(std::string_view stderr_text) {
  // Lines end at "\r\n", "\r" or "\n", as the installer may write any of them.
  std::string kept;
  bool first = true;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = stderr_text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = stderr_text.size();
    std::string_view line = stderr_text.substr(pos, end - pos);
    if (!is_noise(line)) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    // Text that ends in a line break gets one more pass, with an empty last line.
    if (end == stderr_text.size()) break;
    // A "\r" followed directly by "\n" is one break, so "a\r\nb" gives "a" and "b", while "a\r\rb"
    // keeps an empty line between them.
    const bool crlf = stderr_text[end] == '\r' && end + 1 < stderr_text.size() && stderr_text[end + 1] == '\n';
    pos = end + (crlf ? 2 : 1);
  }
  // Trimming removes blank lines at either end, such as the empty line after a final break.
  return trimmed(kept);
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  // Each call to decode steps offset over one code point; a count larger than the text returns the
  // whole text, because offset reaches its size.
  for (std::size_t n = 0; n < count && offset < text.size(); ++n) base::utf8::decode(text, offset);
  return std::string(text.substr(0, offset));
}

std::string utf8_replacing_invalid(std::string_view bytes) { return base::well_formed_utf8(bytes); }

}  // namespace ostrel::update
