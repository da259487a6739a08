#include "components/pc/keyboard.hpp"

#include <boost/json/array.hpp>

#include <vector>
#include <string_view>

namespace ostrel::pc {

namespace {

struct Binding {
  std::string_view name;
  std::vector<std::string_view> keys;
};

// A shortcut the platform has no standard combination for is left out.
const std::vector<Binding> kLinux{
    {"copy", {"ctrl", "c"}}, {"paste", {"ctrl", "v"}}, {"paste_plain", {"ctrl", "shift", "v"}},
    {"cut", {"ctrl", "x"}}, {"undo", {"ctrl", "z"}}, {"redo", {"ctrl", "shift", "z"}},
    {"save", {"ctrl", "s"}}, {"save_as", {"ctrl", "shift", "s"}}, {"find", {"ctrl", "f"}},
    {"replace", {"ctrl", "h"}}, {"select_all", {"ctrl", "a"}}, {"new_tab", {"ctrl", "t"}},
    {"close_tab", {"ctrl", "w"}}, {"reopen_tab", {"ctrl", "shift", "t"}}, {"next_tab", {"ctrl", "tab"}},
    {"prev_tab", {"ctrl", "shift", "tab"}}, {"switch_window", {"alt", "tab"}}, {"switch_app", {"super", "tab"}},
    {"minimize", {"super", "d"}}, {"maximize", {"super", "up"}}, {"lock_screen", {"super", "l"}},
    {"screenshot", {"printscreen"}}, {"screenshot_area", {"shift", "printscreen"}},
    {"file_explorer", {"super", "e"}}, {"terminal", {"ctrl", "alt", "t"}}, {"address_bar", {"ctrl", "l"}},
    {"refresh", {"f5"}}, {"hard_refresh", {"ctrl", "shift", "r"}}, {"dev_tools", {"ctrl", "shift", "i"}},
    {"zoom_in", {"ctrl", "+"}}, {"zoom_out", {"ctrl", "-"}}, {"zoom_reset", {"ctrl", "0"}},
    {"full_screen", {"f11"}}, {"go_back", {"alt", "left"}}, {"go_forward", {"alt", "right"}},
    {"new_window", {"ctrl", "n"}}, {"close_window", {"alt", "f4"}}, {"spotlight", {"super"}},
};

const std::vector<Binding> kWindows{
    {"copy", {"ctrl", "c"}}, {"paste", {"ctrl", "v"}}, {"paste_plain", {"ctrl", "shift", "v"}},
    {"cut", {"ctrl", "x"}}, {"undo", {"ctrl", "z"}}, {"redo", {"ctrl", "y"}},
    {"save", {"ctrl", "s"}}, {"save_as", {"ctrl", "shift", "s"}}, {"find", {"ctrl", "f"}},
    {"replace", {"ctrl", "h"}}, {"select_all", {"ctrl", "a"}}, {"new_tab", {"ctrl", "t"}},
    {"close_tab", {"ctrl", "w"}}, {"reopen_tab", {"ctrl", "shift", "t"}}, {"next_tab", {"ctrl", "tab"}},
    {"prev_tab", {"ctrl", "shift", "tab"}}, {"switch_window", {"alt", "tab"}}, {"switch_app", {"win", "tab"}},
    {"minimize", {"win", "d"}}, {"maximize", {"win", "up"}}, {"lock_screen", {"win", "l"}},
    {"screenshot", {"win", "printscreen"}}, {"screenshot_area", {"win", "shift", "s"}},
    {"task_manager", {"ctrl", "shift", "esc"}}, {"file_explorer", {"win", "e"}}, {"terminal", {"win", "x"}},
    {"address_bar", {"ctrl", "l"}}, {"refresh", {"f5"}}, {"hard_refresh", {"ctrl", "f5"}},
    {"dev_tools", {"f12"}}, {"zoom_in", {"ctrl", "+"}}, {"zoom_out", {"ctrl", "-"}},
    {"zoom_reset", {"ctrl", "0"}}, {"full_screen", {"f11"}}, {"go_back", {"alt", "left"}},
    {"go_forward", {"alt", "right"}}, {"new_window", {"ctrl", "n"}}, {"close_window", {"alt", "f4"}},
    {"spotlight", {"win", "s"}},
};

const std::vector<Binding> kMac{
    {"copy", {"cmd", "c"}}, {"paste", {"cmd", "v"}}, {"paste_plain", {"cmd", "option", "shift", "v"}},
    {"cut", {"cmd", "x"}}, {"undo", {"cmd", "z"}}, {"redo", {"cmd", "shift", "z"}},
    {"save", {"cmd", "s"}}, {"save_as", {"cmd", "shift", "s"}}, {"find", {"cmd", "f"}},
    {"replace", {"cmd", "option", "f"}}, {"select_all", {"cmd", "a"}}, {"new_tab", {"cmd", "t"}},
    {"close_tab", {"cmd", "w"}}, {"reopen_tab", {"cmd", "shift", "t"}}, {"next_tab", {"ctrl", "tab"}},
    {"prev_tab", {"ctrl", "shift", "tab"}}, {"switch_window", {"cmd", "`"}}, {"switch_app", {"cmd", "tab"}},
    {"minimize", {"cmd", "option", "m"}}, {"maximize", {"ctrl", "cmd", "f"}}, {"lock_screen", {"ctrl", "cmd", "q"}},
    {"screenshot", {"cmd", "shift", "3"}}, {"screenshot_area", {"cmd", "shift", "4"}},
    {"task_manager", {"cmd", "option", "esc"}}, {"file_explorer", {"cmd", "option", "space"}},
    {"address_bar", {"cmd", "l"}}, {"refresh", {"cmd", "r"}}, {"hard_refresh", {"cmd", "shift", "r"}},
    {"dev_tools", {"cmd", "option", "i"}}, {"zoom_in", {"cmd", "+"}}, {"zoom_out", {"cmd", "-"}},
    {"zoom_reset", {"cmd", "0"}}, {"full_screen", {"ctrl", "cmd", "f"}}, {"go_back", {"cmd", "["}},
    {"go_forward", {"cmd", "]"}}, {"new_window", {"cmd", "n"}}, {"close_window", {"cmd", "shift", "w"}},
    {"spotlight", {"cmd", "space"}},
};

}  // namespace

Shortcuts PlatformKeyboardController::list_shortcuts() const {
  const std::string system = platform_->system();
  const auto& table = system == "Windows" ? kWindows : system == "Darwin" ? kMac : kLinux;
  Shortcuts out;
  out.reserve(table.size());
  for (const auto& [name, keys] : table) {
    boost::json::array binding;
    for (auto key : keys) binding.emplace_back(key);
    out.emplace_back(std::string(name), std::move(binding));
  }
  return out;
}

}  // namespace ostrel::pc
