#pragma once
// Keyboard control's named shortcuts ("copy", "new_tab", …) and their key combinations on the
// running platform: each binding a list of key names, modifiers first (["ctrl", "c"], ["cmd", "c"]).
#include "components/platform/platform.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::pc {

using Shortcuts = std::vector<std::pair<std::string, boost::json::value>>;

class KeyboardController {
 public:
  virtual ~KeyboardController() = default;
  // Shortcut name -> binding, for the running platform, in a fixed order.
  virtual Shortcuts list_shortcuts() const = 0;
};

// The bindings of the platform the gateway runs on: Windows, macOS ("Darwin"), or the Linux desktop
// conventions for any other system.
class PlatformKeyboardController : public KeyboardController {
 public:
  explicit PlatformKeyboardController(std::shared_ptr<const platform::Platform> platform)
      : platform_(std::move(platform)) {}
  Shortcuts list_shortcuts() const override;

 private:
  std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace ostrel::pc
