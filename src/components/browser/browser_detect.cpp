/*
 * Finds installed Chromium-family browsers and their profile folders for whichever system the
 * platform reports. detect_browsers walks the kinds table in order. For each kind it locates the
 * executable with find_install and reads a version: a --version run, or on Windows the newest
 * version folder beside the executable. Off Windows and macOS it also marks the browser that the
 * desktop's mimeapps.list names as the http handler. get_user_data_dir works backwards from an
 * executable path: kind_of picks its table entry, and the first existing profile folder for the
 * system is answered.
 */
#include "components/browser/browser_detect.hpp"

#include "components/process/process.hpp"
#include "base/safe_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <regex>
#include <sstream>
#include <string_view>
#include <system_error>

namespace ostrel::browser {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One row per browser. kind is the id reported in records and the marker that kind_of and
// entry_names match against.
struct Kind {
  std::string_view kind;
  std::string_view name;
  std::vector<std::string_view> programs;      // Linux: names on the search path
  std::vector<std::string_view> linux_paths;   // Linux: usual install places ("~/" is the home folder)
  std::string_view mac_app;                    // macOS: bundle path below an Applications folder
  std::vector<std::string_view> windows_paths; // Windows: below Program Files or the per-user folder
  // Profile folders: below ~ on Linux, ~/Library/Application Support on macOS, and on Windows
  // %LOCALAPPDATA% (or %APPDATA% where the entry says so).
  std::vector<std::string_view> linux_profiles, mac_profiles, windows_profiles;
};

// The order here is the order of the listing.
const std::vector<Kind>& kinds() {
  // A function-local static, built once on first use and shared by every later call.
  static const std::vector<Kind> table{
      {"chrome", "Google Chrome", {"google-chrome", "google-chrome-stable"},
       {"/opt/google/chrome/chrome", "/var/lib/flatpak/exports/bin/com.google.Chrome",
        "~/.local/share/flatpak/exports/bin/com.google.Chrome"},
       "Google Chrome.app/Contents/MacOS/Google Chrome", {"Google/Chrome/Application/chrome.exe"},
       {"~/.config/google-chrome", "~/.var/app/com.google.Chrome/config/google-chrome"},
       {"Google/Chrome"}, {"Google/Chrome/User Data"}},
      {"chromium", "Chromium", {"chromium", "chromium-browser"},
       {"/usr/lib/chromium/chromium", "/snap/bin/chromium", "/var/lib/flatpak/exports/bin/org.chromium.Chromium",
        "~/.local/share/flatpak/exports/bin/org.chromium.Chromium"},
       "Chromium.app/Contents/MacOS/Chromium", {"Chromium/Application/chrome.exe"},
       {"~/.config/chromium", "~/snap/chromium/common/chromium", "~/.var/app/org.chromium.Chromium/config/chromium"},
       {"Chromium"}, {"Chromium/User Data"}},
      {"brave", "Brave", {"brave-browser", "brave", "brave-browser-stable"},
       {"/opt/brave.com/brave/brave-browser", "/snap/bin/brave", "/var/lib/flatpak/exports/bin/com.brave.Browser",
        "~/.local/share/flatpak/exports/bin/com.brave.Browser"},
       "Brave Browser.app/Contents/MacOS/Brave Browser", {"BraveSoftware/Brave-Browser/Application/brave.exe"},
       {"~/.config/BraveSoftware/Brave-Browser", "~/snap/brave/current/.config/BraveSoftware/Brave-Browser",
        "~/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"},
       {"BraveSoftware/Brave-Browser"}, {"BraveSoftware/Brave-Browser/User Data"}},
      {"edge", "Microsoft Edge", {"microsoft-edge", "microsoft-edge-stable"},
       {"/opt/microsoft/msedge/msedge", "/var/lib/flatpak/exports/bin/com.microsoft.Edge",
        "~/.local/share/flatpak/exports/bin/com.microsoft.Edge"},
       "Microsoft Edge.app/Contents/MacOS/Microsoft Edge", {"Microsoft/Edge/Application/msedge.exe"},
       {"~/.config/microsoft-edge", "~/.var/app/com.microsoft.Edge/config/microsoft-edge"},
       {"Microsoft Edge"}, {"Microsoft/Edge/User Data"}},
      {"vivaldi", "Vivaldi", {"vivaldi", "vivaldi-stable"},
       {"/opt/vivaldi/vivaldi", "/snap/bin/vivaldi", "/var/lib/flatpak/exports/bin/com.vivaldi.Vivaldi",
        "~/.local/share/flatpak/exports/bin/com.vivaldi.Vivaldi"},
       "Vivaldi.app/Contents/MacOS/Vivaldi", {"Vivaldi/Application/vivaldi.exe"},
       {"~/.config/vivaldi", "~/.var/app/com.vivaldi.Vivaldi/config/vivaldi"}, {"Vivaldi"}, {"Vivaldi/User Data"}},
      {"opera", "Opera", {"opera"},
       {"/usr/lib/x86_64-linux-gnu/opera/opera", "/snap/bin/opera", "/var/lib/flatpak/exports/bin/com.opera.Opera",
        "~/.local/share/flatpak/exports/bin/com.opera.Opera"},
       "Opera.app/Contents/MacOS/Opera", {"Programs/Opera/opera.exe", "Opera/opera.exe"},
       {"~/.config/opera", "~/.var/app/com.opera.Opera/config/opera"}, {"com.operasoftware.Opera"},
       {"%APPDATA%/Opera Software/Opera Stable"}},
  };
  return table;
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as absent rather than
  // throw. access(X_OK) then requires execute permission for this process.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

fs::path in_home(std::string_view path, const fs::path& home) {
  // Only a leading "~/" is expanded; any other path is taken as written.
  if (path.starts_with("~/")) return home / path.substr(2);
  return fs::path(path);
}

// The folders Windows installs programs in: machine-wide, then per user.
std::vector<fs::path> windows_bases(const platform::Platform& p) {
  std::vector<fs::path> bases;
  // Machine-wide folders come first, then LOCALAPPDATA, which holds per-user installs such as
  // "Programs/Opera/opera.exe". Unset or empty variables are skipped.
  for (std::string_view var : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"})
    if (auto value = p.getenv(var); value && !value->empty()) bases.emplace_back(*value);
  return bases;
}

std::optional<fs::path> find_install(const Kind& kind, const platform::Platform& p) {
  const std::string system = p.system();
  if (system == "Windows") {
    for (const auto& base : windows_bases(p))
      for (auto rel : kind.windows_paths)
        if (fs::path exe = base / rel; fs::is_regular_file(exe)) return exe;
    return std::nullopt;
  }
  if (system == "Darwin") {
    // System-wide /Applications is tried before the user's own ~/Applications.
    for (const fs::path& folder : {fs::path("/Applications"), p.home() / "Applications"})
      if (fs::path exe = folder / kind.mac_app; is_executable_file(exe)) return exe;
    return std::nullopt;
  }
  // Names on the search path come before the fixed install paths, and the first hit wins, so a
  // program on PATH beats a copy under /opt.
  for (auto program : kind.programs)
    if (auto found = p.which(program)) return *found;
  for (auto path : kind.linux_paths)
    if (fs::path exe = in_home(path, p.home()); is_executable_file(exe)) return exe;
  return std::nullopt;
}

// The first dotted number of a `--version` line: "Chromium 120.0.6099.224 built on Debian" -> "120.0.6099.224".
std::optional<std::string> version_in(const std::string& text) {
  // At least one dot is required, so a bare number such as "2" in the text is not taken as a
  // version.
  static const std::regex dotted(R"((\d+(?:\.\d+)+))");
  std::smatch m;
  if (std::regex_search(text, m, dotted)) return m[1].str();
  return std::nullopt;
}

// The numbers of a dotted version, for comparing versions: "120.0.6099.109" -> {120, 0, 6099, 109}.
std::vector<unsigned long> version_numbers(const std::string& version) {
  std::vector<unsigned long> numbers;
  // Using <= lets the last segment through. For "120.0": at 0 the dot is at 3, giving 120; at 4
  // there is no dot, so dot is 5, giving 0; at 6 the loop ends.
  for (std::size_t at = 0; at <= version.size();) {
    std::size_t dot = version.find('.', at);
    if (dot == std::string::npos) dot = version.size();
    // stoul throws on an empty or non-numeric segment. Its only callers pass names that matched
    // the dotted regex below, so each segment is 1 to 9 digits and fits.
    numbers.push_back(std::stoul(version.substr(at, dot - at)));
    at = dot + 1;
  }
  return numbers;
}

// Windows keeps each installed version in a folder named after it beside the executable: the
// newest is the one that runs.
std::optional<std::string> windows_version(const fs::path& exe) {
  static const std::regex dotted(R"(\d{1,9}(\.\d{1,9})+)");
  std::optional<std::string> newest;
  std::error_code ec;
  // With ec, a missing or unreadable folder yields no entries and the answer is nothing.
  for (const auto& item : fs::directory_iterator(exe.parent_path(), ec)) {
    const std::string name = item.path().filename().string();
    if (!item.is_directory() || !std::regex_match(name, dotted)) continue;
    // Numeric comparison of the vectors ranks "120.0.10" above "120.0.9", which plain string
    // comparison would rank below.
    if (!newest || version_numbers(name) > version_numbers(*newest)) newest = name;
  }
  return newest;
}

boost::asio::awaitable<std::optional<std::string>> read_version(const fs::path& exe, const std::string& system) {
  if (system == "Windows") co_return windows_version(exe);
  // Bounds the run to five seconds and 4096 bytes of output.
  process::Command command{.argv = {exe.string(), "--version"}, .timeout = 5s, .output_limit = 4096};
  try {
    process::Outcome outcome = co_await process::run(std::move(command));
    // A timeout or a non-zero exit gives no version, but detect_browsers still lists the browser.
    if (outcome.timed_out || outcome.exit_code != 0) co_return std::nullopt;
    co_return version_in(outcome.out);
  } catch (const process::StartError&) {
    co_return std::nullopt;  // found but not startable: listed without a version
  }
}

// The desktop's default web browser as a desktop-entry name ("google-chrome.desktop"), from the
// user's mimeapps.list.
std::optional<std::string> default_browser_entry(const platform::Platform& p) {
  fs::path config = p.home() / ".config";
  // A non-empty XDG_CONFIG_HOME replaces ~/.config.
  if (auto xdg = p.getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) config = *xdg;
  // Reads at most kSettingsFileCap bytes; any failed read means no default is known.
  const base::FileRead read = base::read_regular_file(config / "mimeapps.list", {.max_bytes = base::kSettingsFileCap});
  if (!read.ok()) return std::nullopt;
  std::istringstream in(read.bytes);
  std::string line;
  bool in_defaults = false;
  while (std::getline(in, line)) {
    // Each section header switches the flag, so only lines inside [Default Applications] are
    // considered.
    if (line.starts_with("[")) in_defaults = line.starts_with("[Default Applications]");
    else if (in_defaults && line.starts_with("x-scheme-handler/http=")) {
      std::string value = line.substr(line.find('=') + 1);
      // Only the first entry counts: "brave-browser.desktop;chromium.desktop;" gives
      // "brave-browser.desktop". Without a ';' the whole value is returned.
      return value.substr(0, value.find(';'));
    }
  }
  return std::nullopt;
}

bool entry_names(std::string_view kind, const std::string& entry) {
  const std::string e = lower(entry);
  // Chrome needs its full names, because its kind id "chrome" alone would also match entries that
  // merely contain that word.
  if (kind == "chrome") return e.find("google-chrome") != std::string::npos || e.find("com.google.chrome") != std::string::npos;
  if (kind == "edge") return e.find("edge") != std::string::npos;
  // The other kinds match their id anywhere in the entry: "brave-browser.desktop" names brave.
  return e.find(kind) != std::string::npos;
}

// Which kind of browser an executable is, from its file name, else from its folders.
const Kind* kind_of(const std::string& exe) {
  // The file name is searched first and the full path only when no marker is found there. Within a
  // text, markers are tried in this order, so a branded name wins over a plain "chrome". For
  // example, "/opt/google/chrome/chrome" gives the chrome entry.
  for (const std::string& text : {lower(fs::path(exe).filename().string()), lower(exe)})
    for (std::string_view marker : {"brave", "edge", "vivaldi", "opera", "chromium", "chrome"})
      if (text.find(marker) != std::string::npos)
        for (const auto& kind : kinds())
          if (kind.kind == marker) return &kind;
  return nullptr;
}

}  // namespace

boost::asio::awaitable<std::vector<BrowserRecord>> InstalledBrowsers::detect_browsers() {
  const std::string system = platform_->system();
  // Only other systems read a default browser, so Windows and macOS records always have is_default
  // false.
  const auto default_entry = system == "Windows" || system == "Darwin" ? std::nullopt : default_browser_entry(*platform_);
  std::vector<BrowserRecord> found;
  for (const auto& kind : kinds()) {
    auto exe = find_install(kind, *platform_);
    if (!exe) continue;
    BrowserRecord record{std::string(kind.kind), std::string(kind.name), exe->string()};
    // Versions are read one browser after another, each run awaited before the next kind is
    // searched.
    record.version = co_await read_version(*exe, system);
    record.is_default = default_entry && entry_names(kind.kind, *default_entry);
    found.push_back(std::move(record));
  }
  co_return found;
}

std::vector<std::string> InstalledBrowsers::get_browser_launch_args(const std::string& exe, int debug_port) {
  // Opens the DevTools port on debug_port and skips the first-run and default-browser prompts.
  return {exe, "--remote-debugging-port=" + std::to_string(debug_port), "--no-first-run",
          "--no-default-browser-check"};
}

std::optional<fs::path> InstalledBrowsers::get_user_data_dir(const std::string& exe) {
  const Kind* kind = kind_of(exe);
  if (kind == nullptr) return std::nullopt;
  const std::string system = platform_->system();
  std::vector<fs::path> candidates;
  if (system == "Windows") {
    for (std::string_view rel : kind->windows_profiles) {
      // The "%APPDATA%/" prefix marks a roaming profile: Opera's "%APPDATA%/Opera Software/Opera
      // Stable" resolves under APPDATA. Every other entry resolves under LOCALAPPDATA.
      const bool roaming = rel.starts_with("%APPDATA%/");
      if (roaming) rel.remove_prefix(std::string_view("%APPDATA%/").size());
      if (auto base = platform_->getenv(roaming ? "APPDATA" : "LOCALAPPDATA"); base && !base->empty())
        candidates.push_back(fs::path(*base) / rel);
    }
  } else if (system == "Darwin") {
    for (auto rel : kind->mac_profiles) candidates.push_back(platform_->home() / "Library/Application Support" / rel);
  } else {
    for (auto path : kind->linux_profiles) candidates.push_back(in_home(path, platform_->home()));
  }
  std::error_code ec;
  for (const auto& folder : candidates)
    if (fs::is_directory(folder, ec)) return folder.lexically_normal();
  return std::nullopt;
}

}  // namespace ostrel::browser
