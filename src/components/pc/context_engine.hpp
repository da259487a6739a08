#pragma once
// The desktop context: which application and window are in the foreground, what they show, and
// where the pointer is. Read afresh from the desktop on request, or a moment-old reading reused.
#include "components/pc/action_log.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace ostrel::pc {

struct DesktopContext {
  std::string active_app_name;
  std::string active_window_title;
  std::string active_app_category;  // "browser", "editor", "terminal", … or "other"
  std::optional<long> active_window_pid;
  std::optional<std::string> active_browser_tab;  // the page the browser's title shows
  std::optional<std::string> active_document;     // the file an editor or office title shows
  int mouse_x = 0;
  int mouse_y = 0;

  // One line for people: "Firefox (browser) — Docs | pointer at 10,20".
  std::string summary() const;
};

class ContextEngine {
 public:
  virtual ~ContextEngine() = default;
  // The current context. Without `force_refresh` a reading younger than a second may be reused.
  // Throws std::runtime_error with a text for people when the desktop cannot be read (no display).
  virtual boost::asio::awaitable<DesktopContext> get_context(bool force_refresh = false) = 0;
  // The actions desktop tools performed, oldest first.
  virtual ActionLog& action_log() = 0;
};

}  // namespace ostrel::pc
