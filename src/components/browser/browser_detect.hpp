#pragma once
// The Chromium-family browsers installed on this machine (Chrome, Chromium, Brave, Edge, Vivaldi,
// Opera), and how to start one with a remote-debugging port.
#include "components/platform/platform.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::browser {

struct BrowserRecord {
  std::string kind;  // "chrome", "chromium", "brave", "edge", "vivaldi", "opera"
  std::string name;  // "Google Chrome"
  std::string path;  // the executable
  std::optional<std::string> version;  // "120.0.6099.109"; absent when it could not be read
  bool is_default = false;             // the desktop's default web browser
};

class BrowserDetection {
 public:
  virtual ~BrowserDetection() = default;
  // The installed browsers, one per kind, in the order of the kinds above.
  virtual boost::asio::awaitable<std::vector<BrowserRecord>> detect_browsers() = 0;
  // The command line that starts `exe` with remote debugging on `debug_port`, program first.
  virtual std::vector<std::string> get_browser_launch_args(const std::string& exe, int debug_port) = 0;
  // The profile folder of the browser `exe` is, when it exists.
  virtual std::optional<std::filesystem::path> get_user_data_dir(const std::string& exe) = 0;
};

// Looks in the places each platform installs browsers: on Linux the search path, /opt, snap and
// flatpak exports; on macOS /Applications and ~/Applications; on Windows the Program Files and
// per-user folders. Versions come from `--version` (with a time limit; no window opens) or, on
// Windows, from the install's version folder.
class InstalledBrowsers : public BrowserDetection {
 public:
  explicit InstalledBrowsers(std::shared_ptr<const platform::Platform> platform) : platform_(std::move(platform)) {}

  boost::asio::awaitable<std::vector<BrowserRecord>> detect_browsers() override;
  std::vector<std::string> get_browser_launch_args(const std::string& exe, int debug_port) override;
  std::optional<std::filesystem::path> get_user_data_dir(const std::string& exe) override;

 private:
  std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace ostrel::browser
