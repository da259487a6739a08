#include "components/pc/window_facts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <utility>

namespace ostrel::pc {

namespace {

struct Known {
  std::string_view name;  // lower case, as WM_CLASS or the process name gives it
  std::string_view category;
};

constexpr std::array kKnownApps{
    Known{"firefox", "browser"}, Known{"firefox-esr", "browser"}, Known{"google-chrome", "browser"},
    Known{"chrome", "browser"}, Known{"chromium", "browser"}, Known{"chromium-browser", "browser"},
    Known{"brave-browser", "browser"}, Known{"brave", "browser"}, Known{"microsoft-edge", "browser"},
    Known{"msedge", "browser"}, Known{"vivaldi", "browser"}, Known{"vivaldi-stable", "browser"},
    Known{"opera", "browser"}, Known{"epiphany", "browser"}, Known{"safari", "browser"},
    Known{"code", "editor"}, Known{"code-oss", "editor"}, Known{"vscodium", "editor"}, Known{"gedit", "editor"},
    Known{"gnome-text-editor", "editor"}, Known{"kate", "editor"}, Known{"emacs", "editor"},
    Known{"gvim", "editor"}, Known{"sublime_text", "editor"}, Known{"jetbrains-idea", "editor"},
    Known{"jetbrains-pycharm", "editor"}, Known{"mousepad", "editor"}, Known{"notepad", "editor"},
    Known{"gnome-terminal", "terminal"}, Known{"gnome-terminal-server", "terminal"}, Known{"konsole", "terminal"},
    Known{"xterm", "terminal"}, Known{"alacritty", "terminal"}, Known{"kitty", "terminal"},
    Known{"terminator", "terminal"}, Known{"xfce4-terminal", "terminal"}, Known{"tilix", "terminal"},
    Known{"wezterm", "terminal"}, Known{"urxvt", "terminal"}, Known{"windowsterminal", "terminal"},
    Known{"libreoffice", "office"}, Known{"soffice", "office"}, Known{"libreoffice-writer", "office"},
    Known{"libreoffice-calc", "office"}, Known{"libreoffice-impress", "office"}, Known{"winword", "office"},
    Known{"excel", "office"}, Known{"powerpnt", "office"}, Known{"evince", "office"}, Known{"okular", "office"},
    Known{"slack", "chat"}, Known{"discord", "chat"}, Known{"telegram-desktop", "chat"}, Known{"signal", "chat"},
    Known{"element", "chat"}, Known{"teams", "chat"}, Known{"zoom", "chat"}, Known{"whatsapp", "chat"},
    Known{"thunderbird", "mail"}, Known{"evolution", "mail"}, Known{"geary", "mail"},
    Known{"nautilus", "files"}, Known{"org.gnome.nautilus", "files"}, Known{"dolphin", "files"},
    Known{"thunar", "files"}, Known{"nemo", "files"}, Known{"pcmanfm", "files"}, Known{"explorer", "files"},
    Known{"vlc", "media"}, Known{"mpv", "media"}, Known{"spotify", "media"}, Known{"totem", "media"},
    Known{"gimp", "design"}, Known{"inkscape", "design"}, Known{"krita", "design"}, Known{"blender", "design"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The title without the application's own name at its end: "Page - Google Chrome" -> "Page".
// Titles put the name after " - ", " — " or " – ".
std::optional<std::string> leading_part(const std::string& title) {
  for (std::string_view separator : {" - ", " \u2014 ", " \u2013 "}) {
    auto at = title.rfind(separator);
    if (at != std::string::npos && at > 0) return title.substr(0, at);
  }
  return std::nullopt;
}

}  // namespace

std::string app_category(std::string_view app_name) {
  const std::string name = lower(app_name);
  for (const auto& known : kKnownApps)
    if (known.name == name) return std::string(known.category);
  return "other";
}

std::optional<long> window_pid(std::uint64_t value) {
  if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<long>(value);
}

std::string one_line(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kBreaks{"\r\n", "\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto rest = text.substr(i);
    auto found = std::find_if(kBreaks.begin(), kBreaks.end(), [&](std::string_view b) { return rest.starts_with(b); });
    if (found != kBreaks.end()) {
      out += ' ';
      i += found->size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

void describe_window(DesktopContext& context) {
  if (context.active_app_category.empty()) context.active_app_category = app_category(context.active_app_name);
  const std::string& title = context.active_window_title;
  if (title.empty()) return;
  if (context.active_app_category == "browser") {
    context.active_browser_tab = leading_part(title).value_or(title);
  } else if (context.active_app_category == "editor" || context.active_app_category == "office") {
    // Editors show the file first ("main.cpp - project - Visual Studio Code"); an unsaved
    // file is marked with a leading "●" or "*".
    auto document = leading_part(title);
    if (document) {
      if (auto first = document->find(" - "); first != std::string::npos) document->resize(first);
      for (std::string_view mark : {"\u25CF ", "*"})
        if (document->starts_with(mark)) document->erase(0, mark.size());
      context.active_document = std::move(document);
    }
  }
}

std::string DesktopContext::summary() const {
  std::string text = active_app_name.empty() ? "Unknown application" : active_app_name;
  text += " (" + (active_app_category.empty() ? std::string("other") : active_app_category) + ")";
  if (active_browser_tab) text += " \u2014 tab: " + *active_browser_tab;
  else if (active_document) text += " \u2014 document: " + *active_document;
  else if (!active_window_title.empty()) text += " \u2014 " + active_window_title;
  text += " | pointer at " + std::to_string(mouse_x) + "," + std::to_string(mouse_y);
  return one_line(text);
}

}  // namespace ostrel::pc
