#pragma once
// What a foreground window's application name and title tell: the kind of application, the
// browser tab or the document it shows.
#include "components/pc/context_engine.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pc {

// "browser", "editor", "terminal", "office", "chat", "files", "media", "mail", "design" or "other",
// from a table of known applications (compared without case).
std::string app_category(std::string_view app_name);

// Fills the browser tab and document of `context` from its title, and its category (when not
// yet known) from its application name.
void describe_window(DesktopContext& context);

}  // namespace ostrel::pc
