#pragma once
// What a foreground window's application name and title tell: the kind of application, the
// browser tab or the document it shows.
#include "components/pc/context_engine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pc {

// "browser", "editor", "terminal", "office", "chat", "files", "media", "mail", "design" or "other",
// from a table of known applications (compared without case).
std::string app_category(std::string_view app_name);

// The process id a window's _NET_WM_PID names, when the value is one a process id can take
// (1 to 2^31 - 1): a window may set anything there, such as 0 or 4294967295.
std::optional<long> window_pid(std::uint64_t value);

// `text` on one line: each line break (CR LF, CR, LF, and the other Unicode line and paragraph
// separators) becomes a space.
std::string one_line(std::string_view text);

// Fills the browser tab and document of `context` from its title, and its category (when not
// yet known) from its application name.
void describe_window(DesktopContext& context);

}  // namespace ostrel::pc
