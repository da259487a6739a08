// Keyboard tables per platform, browser detection on Linux and Windows layouts, and the workflow
// store on a temporary home.
#include "components/browser/browser_detect.hpp"
#include "components/pc/keyboard.hpp"
#include "components/pc/workflow_store.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::pc {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using ostrel::testing::FakePlatform;
using ostrel::testing::TempHome;

// Each platform is checked by changing system_name on one shared fake between calls, so
// list_shortcuts must consult the platform each time it is called, not once when the controller is
// built.
TEST(Keyboard, EachPlatformHasItsOwnBindings) {
  const std::vector<std::string> named = {
      "copy", "paste", "cut", "undo", "redo", "save", "save_as", "find", "replace", "select_all", "new_tab",
      "close_tab", "reopen_tab", "next_tab", "prev_tab", "switch_window", "switch_app", "minimize", "maximize",
      "lock_screen", "screenshot", "screenshot_area", "task_manager", "file_explorer", "terminal", "address_bar",
      "refresh", "hard_refresh", "dev_tools", "zoom_in", "zoom_out", "zoom_reset", "go_back", "go_forward",
      "new_window", "close_window", "spotlight"};
  auto platform = std::make_shared<FakePlatform>();
  // The controller holds the same shared FakePlatform that the loop below changes, so each write
  // to system_name is seen by the next list_shortcuts call.
  PlatformKeyboardController keyboard(platform);
  // The shortcuts a platform has no standard combination for.
  const std::map<std::string, std::vector<std::string>> missing = {
      {"Linux", {"task_manager"}}, {"Windows", {}}, {"Darwin", {"terminal"}}};
  const std::map<std::string, json::value> copy = {
      {"Linux", json::array{"ctrl", "c"}}, {"Windows", json::array{"ctrl", "c"}}, {"Darwin", json::array{"cmd", "c"}}};
  for (const auto& [system, absent] : missing) {
    platform->system_name = system;
    // The table is rebuilt for every system, so a shortcut left over from the previous platform
    // cannot satisfy this one.
    std::map<std::string, json::value> table;
    for (const auto& [name, keys] : keyboard.list_shortcuts()) table[name] = keys;
    // A shortcut is expected exactly once unless its platform lists it as absent; for example, on
    // Darwin "terminal" must have count 0 while "copy" has count 1.
    for (const auto& name : named)
      EXPECT_EQ(table.count(name), std::count(absent.begin(), absent.end(), name) ? 0u : 1u) << system << " " << name;
    // The key lists are compared as JSON arrays, so the order matters: Darwin must give
    // ["cmd","c"], not ["c","cmd"].
    EXPECT_EQ(table.at("copy"), copy.at(system)) << system;
  }
}

// Drives one coroutine to completion on a private io_context; future.get returns its value or
// rethrows whatever the coroutine threw.
template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return future.get();
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The unnamed ofstream is closed at the end of this statement, so the text is on disk before
  // permissions are set and before the script is run.
  std::ofstream(file) << text;
  // owner_all includes the execute bit, which the shell scripts below need in order to run.
  fs::permissions(file, fs::perms::owner_all);
}

TEST(Browsers, LinuxFindsProgramsAndReadsVersionAndDefault) {
  TempHome home("browsers");
  auto platform = std::make_shared<FakePlatform>();
  platform->home_folder = home.path();
  // A stand-in Chromium that answers --version like the real one.
  write(home.path() / "bin" / "chromium", "#!/bin/sh\necho 'Chromium 120.0.6099.224 built on Debian 12.4'\n");
  // This script prints nothing and exits with 3, so Brave's version must come out empty rather
  // than as an error.
  write(home.path() / "bin" / "brave", "#!/bin/sh\nexit 3\n");
  platform->programs["chromium"] = home.path() / "bin" / "chromium";
  platform->programs["brave-browser"] = home.path() / "bin" / "brave";
  // Added Associations names Brave for http, but the expectations below take the default only from
  // Default Applications, which names chromium.desktop.
  write(home.path() / ".config" / "mimeapps.list",
        "[Added Associations]\nx-scheme-handler/http=brave-browser.desktop;\n"
        "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n");
  browser::InstalledBrowsers browsers(platform);

  auto found = run(browsers.detect_browsers());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, "chromium");
  // Only the first dotted number after the name is kept; the trailing "12.4" from "Debian 12.4"
  // must not be taken.
  EXPECT_EQ(found[0].version, "120.0.6099.224");
  EXPECT_TRUE(found[0].is_default);
  EXPECT_EQ(found[1].kind, "brave");
  EXPECT_EQ(found[1].version, std::nullopt);  // --version failed
  EXPECT_FALSE(found[1].is_default);

  // The executable comes first and the port given (9333) goes into the remote-debugging flag,
  // followed by two fixed flags.
  EXPECT_EQ(browsers.get_browser_launch_args("/usr/bin/chromium", 9333),
            (std::vector<std::string>{"/usr/bin/chromium", "--remote-debugging-port=9333", "--no-first-run",
                                      "--no-default-browser-check"}));
  // The profile folder is reported only once it exists, as the next two checks show.
  EXPECT_EQ(browsers.get_user_data_dir("/usr/bin/chromium"), std::nullopt);  // no profile yet
  fs::create_directories(home.path() / ".config" / "chromium");
  EXPECT_EQ(browsers.get_user_data_dir("/usr/bin/chromium"), home.path() / ".config" / "chromium");
  // No profile path is known for Firefox here, even with a Chromium profile present.
  EXPECT_EQ(browsers.get_user_data_dir("/usr/bin/firefox"), std::nullopt);
}

TEST(Browsers, WindowsLooksInProgramFilesAndTakesTheNewestVersionFolder) {
  TempHome home("browsers-win");
  auto platform = std::make_shared<FakePlatform>();
  platform->system_name = "Windows";
  // Both Windows roots point into the temporary home, so detection reads only these folders.
  platform->environment["PROGRAMFILES"] = (home.path() / "Program Files").string();
  platform->environment["LOCALAPPDATA"] = (home.path() / "Local").string();
  const fs::path app = home.path() / "Program Files" / "Google" / "Chrome" / "Application";
  write(app / "chrome.exe", "");
  for (auto version : {"9.0.1", "120.0.6099.109", "119.9.9.9"}) fs::create_directories(app / version);
  // Edge is found under LOCALAPPDATA and has no version folders beside it, so its version stays
  // empty.
  write(home.path() / "Local" / "Microsoft" / "Edge" / "Application" / "msedge.exe", "");
  fs::create_directories(home.path() / "Local" / "Google" / "Chrome" / "User Data");
  browser::InstalledBrowsers browsers(platform);

  auto found = run(browsers.detect_browsers());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, (app / "chrome.exe").string());
  EXPECT_EQ(found[0].version, "120.0.6099.109");
  EXPECT_EQ(found[1].kind, "edge");
  EXPECT_EQ(found[1].version, std::nullopt);
  EXPECT_EQ(browsers.get_user_data_dir((app / "chrome.exe").string()),
            home.path() / "Local" / "Google" / "Chrome" / "User Data");
}

TEST(Workflows, ListsSavedFilesAndTheTemplates) {
  TempHome home("workflows");
  FileWorkflowStore store;
  // Listing before the workflows folder exists gives an empty list, not an error.
  EXPECT_TRUE(store.list_workflows().empty());
  const fs::path folder = home.path() / ".ostrel" / "workflows";
  write(folder / "morning.json", R"({"name": "Morning", "description": "Open mail", "steps": [{}, {}]})");
  // A file that does not parse is still listed under its file name, with an error and zero steps;
  // notes.txt is left out because it is not .json.
  write(folder / "broken.json", "{not json");
  write(folder / "notes.txt", "ignored");
  EXPECT_EQ(json::value(store.list_workflows()), json::parse(R"([
      {"name": "broken", "description": "", "step_count": 0, "file": "broken.json",
       "error": "not a workflow: the file is not a JSON object"},
      {"name": "Morning", "description": "Open mail", "step_count": 2, "file": "morning.json"}])"));
  const auto templates = store.list_templates();
  ASSERT_FALSE(templates.empty());
  const std::string first(templates[0].at("name").as_string());
  ASSERT_TRUE(store.get_template(first));
  // The step_count shown in the list must equal the length of the full template's steps array.
  EXPECT_EQ(store.get_template(first)->at("steps").as_array().size(),
            static_cast<std::size_t>(templates[0].at("step_count").as_uint64()));
  // An unknown name yields an empty result, not an exception.
  EXPECT_FALSE(store.get_template("no_such_template"));
}

}  // namespace
}  // namespace ostrel::pc
