// The desktop routes over recording fakes: the live context and its failure answer, the status
// and capability table, the screenshot, workflows, shortcut descriptions, browser listing and
// the browser launch with a stand-in browser that records its arguments.
#include "gateway/router.hpp"
#include "gateway/routes/desktop.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace ostrel::gateway::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using ostrel::testing::TempHome;
using ostrel::testing::TestClient;
template <class T>
using awaitable = boost::asio::awaitable<T>;

struct FakeEngine : pc::ContextEngine {
  std::optional<std::string> failure;
  std::vector<bool> refreshes;  // force_refresh of each call
  pc::ActionLog log{100};
  awaitable<pc::DesktopContext> get_context(bool force_refresh) override {
    refreshes.push_back(force_refresh);
    if (failure) throw std::runtime_error(*failure);
    pc::DesktopContext c{"firefox", "Docs - Mozilla Firefox", "browser", 4242, "Docs", std::nullopt, 10, 20};
    co_return c;
  }
  pc::ActionLog& action_log() override { return log; }
};

struct FakeRegistry : tools::ToolRegistry {
  std::vector<std::string> list_tools() override { return {}; }
  json::value get_tool_info() override { return json::array{}; }
  std::shared_ptr<tools::Tool> get(std::string_view) override { return nullptr; }
  void register_tool(std::shared_ptr<tools::Tool>) override {}
  bool unregister(std::string_view) override { return false; }
};

struct FakeStore : pc::WorkflowStore {
  json::array list_workflows() override {
    return json::parse(R"([{"name": "w1", "description": "", "step_count": 2, "file": "w1.json"}])").as_array();
  }
  json::array list_templates() override {
    return json::parse(R"([{"name": "t1", "description": "Open it", "step_count": 1}])").as_array();
  }
};

struct FakeTool : pc::PcTool {
  std::unique_ptr<FakeStore> store;
  pc::WorkflowStore* workflow_store() override { return store.get(); }
};

struct FakeKeyboard : pc::KeyboardController {
  pc::Shortcuts shortcuts;
  pc::Shortcuts list_shortcuts() const override { return shortcuts; }
};

struct FakeBrowsers : browser::BrowserDetection {
  std::vector<std::string> calls;
  std::vector<std::string> launch_args;  // the program and its switches; the port is appended
  std::optional<fs::path> profile;
  awaitable<std::vector<browser::BrowserRecord>> detect_browsers() override {
    co_return std::vector<browser::BrowserRecord>{{"chrome", "Google Chrome", "/opt/google/chrome/chrome", "120.0", true},
                                                  {"brave", "Brave", "/usr/bin/brave", std::nullopt, false}};
  }
  std::vector<std::string> get_browser_launch_args(const std::string& exe, int port) override {
    calls.push_back("get_browser_launch_args(" + exe + ", " + std::to_string(port) + ")");
    auto args = launch_args.empty() ? std::vector<std::string>{exe} : launch_args;
    args.push_back("--remote-debugging-port=" + std::to_string(port));
    return args;
  }
  std::optional<fs::path> get_user_data_dir(const std::string& exe) override {
    calls.push_back("get_user_data_dir(" + exe + ")");
    return profile;
  }
};

class DesktopRoutes : public ::testing::Test {
 protected:
  TempHome home_{"desktop-routes"};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeBrowsers> browsers_ = std::make_shared<FakeBrowsers>();
  http::Router router_ = create_router([this] { return std::shared_ptr<const AppState>(state_); });

  void SetUp() override {
    state_->context_engine = engine_;
    state_->browsers = browsers_;
  }
  void with_pc_tool(bool with_store) {
    state_->tool_registry = std::make_shared<FakeRegistry>();
    auto tool = std::make_shared<FakeTool>();
    if (with_store) tool->store = std::make_unique<FakeStore>();
    state_->pc_tool = tool;
  }
  TestClient client() { return TestClient(router_); }
};

TEST_F(DesktopRoutes, ContextReadsAfreshAndShowsTheLastTenActions) {
  for (int i = 1; i <= 25; ++i) {
    json::object entry{{"action", "a" + std::to_string(i)}, {"timestamp", i}};
    if (i % 2 == 0) entry["target_app"] = "firefox";
    engine_->log.append(std::move(entry));
  }
  auto r = client().get("/pc/context");
  ASSERT_EQ(r.status(), 200u);
  json::object answer = r.json().as_object();
  EXPECT_EQ(engine_->refreshes, std::vector<bool>{true});
  EXPECT_EQ(answer["action_count"], 25);
  const auto& recent = answer["recent_actions"].as_array();
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent.front(), json::parse(R"({"action": "a16", "target_app": "firefox", "timestamp": 16})"));
  EXPECT_EQ(recent.back(), json::parse(R"({"action": "a25", "target_app": null, "timestamp": 25})"));
  answer.erase("recent_actions");
  answer.erase("summary");
  EXPECT_EQ(json::value(answer), json::parse(R"({"active_app": "firefox", "active_window": "Docs - Mozilla Firefox",
      "category": "browser", "pid": 4242, "browser_tab": "Docs", "document": null, "mouse": {"x": 10, "y": 20},
      "action_count": 25})"));
}

TEST_F(DesktopRoutes, ContextFailuresBecomeTheFailureAnswer) {
  auto failure = [](const std::string& error) {
    return json::value{{"active_app", "unknown"}, {"active_window", "unknown"}, {"category", "unknown"},
                       {"mouse", {{"x", 0}, {"y", 0}}}, {"summary", "Context unavailable: " + error}, {"error", error}};
  };
  engine_->log.append(json::object{{"action", "click"}});  // no "timestamp"
  auto r = client().get("/pc/context");
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(r.json(), failure("Action log entry without \"timestamp\""));

  engine_->failure = "No display available (DISPLAY is not set)";
  EXPECT_EQ(client().get("/pc/context").json(), failure("No display available (DISPLAY is not set)"));
  state_->context_engine = nullptr;
  EXPECT_EQ(client().get("/pc/context").json(), failure("Desktop context engine not available"));
}

TEST_F(DesktopRoutes, StatusNeedsTheToolAndCarriesTheFixedCapabilityTable) {
  EXPECT_EQ(client().get("/pc/status").json(), json::parse(R"({"available": false})"));
  state_->pc_tool = std::make_shared<FakeTool>();  // a tool but no registry
  EXPECT_EQ(client().get("/pc/status").json(), json::parse(R"({"available": false})"));

  with_pc_tool(false);
  auto answer = client().get("/pc/status").json().as_object();
  EXPECT_EQ(engine_->refreshes, std::vector<bool>{false});
  EXPECT_EQ(answer["context"], json::parse(R"({"active_app": "firefox", "active_window": "Docs - Mozilla Firefox",
      "category": "browser", "mouse": {"x": 10, "y": 20}})"));
  const auto& table = answer["capabilities"].as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : table) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"context", "mouse", "keyboard", "screen", "windows", "workflows"}));
  EXPECT_EQ(table.at("context"), json::parse(R"({"label": "Context Awareness",
      "description": "Always knows which app/window is active. Prevents typing into the wrong window.",
      "operations": ["get_context", "active_window"]})"));
  EXPECT_EQ(table.at("windows").at("operations").as_array().size(), 15u);
  EXPECT_EQ(table.at("workflows").at("operations").as_array().back(), "delete_workflow");

  engine_->failure = "No display available (DISPLAY is not set)";
  EXPECT_EQ(client().get("/pc/status").json().at("context"),
            json::parse(R"({"active_app": "unknown", "active_window": "unknown"})"));
}

TEST_F(DesktopRoutes, ScreenshotWorkflowsAndComputerUseAnswers) {
  EXPECT_EQ(client().get("/pc/screenshot").json(), json::parse(R"({"available": false})"));
  fs::create_directories(home_.path() / ".ostrel" / "screenshots");
  std::ofstream(home_.path() / ".ostrel" / "screenshots" / "latest.png", std::ios::binary) << std::string("PNG\0\xff", 5);
  EXPECT_EQ(client().get("/pc/screenshot").json(),
            json::parse(R"({"available": true, "image_base64": "UE5HAP8=", "media_type": "image/png"})"));

  const auto empty = json::parse(R"({"workflows": [], "templates": []})");
  EXPECT_EQ(client().get("/pc/workflows").json(), empty);
  with_pc_tool(false);
  EXPECT_EQ(client().get("/pc/workflows").json(), empty);
  with_pc_tool(true);
  EXPECT_EQ(client().get("/pc/workflows").json(),
            json::parse(R"({"workflows": [{"name": "w1", "description": "", "step_count": 2, "file": "w1.json"}],)"
                        R"( "templates": [{"name": "t1", "description": "Open it", "step_count": 1}]})"));

  EXPECT_EQ(client().get("/pc/computer-use").json(),
            json::parse(R"({"available": false, "reason": "No Anthropic API key configured or anthropic package not installed"})"));
}

// Like every route that serves a file: the latest screenshot is never the keys file, the access
// token or a copy of the keys set aside, by whatever link; and only a regular file is read.
TEST_F(DesktopRoutes, TheScreenshotIsNeverASecretNorAPipe) {
  const fs::path state_dir = home_.path() / ".ostrel";
  const fs::path shot = state_dir / "screenshots" / "latest.png";
  fs::create_directories(shot.parent_path());
  const std::string secret = R"({"anthropic": "sk-ant-SCREENSHOT-LEAK"})";
  std::ofstream(state_dir / "secrets.json") << secret;
  std::ofstream(state_dir / "secrets.json.bad-20240101T000000Z") << secret;
  std::ofstream(state_dir / "gateway-token") << "sk-ant-SCREENSHOT-LEAK-token-0123456789abcdef";
  ::mkfifo((state_dir / "pipe").c_str(), 0600);
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a link to the keys", [&] { fs::create_symlink(state_dir / "secrets.json", shot); }},
      {"a relative link to the keys", [&] { fs::create_symlink("../secrets.json", shot); }},
      {"a hard link to the keys", [&] { fs::create_hard_link(state_dir / "secrets.json", shot); }},
      {"a link to keys set aside", [&] { fs::create_symlink(state_dir / "secrets.json.bad-20240101T000000Z", shot); }},
      {"a link to the access token", [&] { fs::create_symlink(state_dir / "gateway-token", shot); }},
      {"a pipe", [&] { ::mkfifo(shot.c_str(), 0600); }},
      {"a link to a pipe", [&] { fs::create_symlink(state_dir / "pipe", shot); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", shot); }},
      {"a folder", [&] { fs::create_directory(shot); }},
  };
  for (const auto& [kind, make] : cases) {
    fs::remove_all(shot);
    make();
    auto r = client().get("/pc/screenshot");
    ASSERT_EQ(r.status(), 200u) << kind;
    const auto answer = r.json();
    EXPECT_EQ(answer.at("available"), false) << kind;
    EXPECT_TRUE(answer.as_object().contains("error")) << kind;
    EXPECT_EQ(r.raw.body.find("SCREENSHOT-LEAK"), std::string::npos) << kind;
    EXPECT_FALSE(answer.as_object().contains("image_base64")) << kind;
  }
}

TEST_F(DesktopRoutes, ShortcutsKeepTheControllersOrderWithDescriptions) {
  auto keyboard = std::make_shared<FakeKeyboard>();
  state_->keyboard = keyboard;
  EXPECT_EQ(client().get("/pc/shortcuts").json(), json::parse(R"({"shortcuts": []})"));
  keyboard->shortcuts = {{"toggle_full_screen", json::array{"f11"}}, {"copy", json::array{"cmd", "c"}},
                         {"f11", json::array{"f11"}}};
  EXPECT_EQ(client().get("/pc/shortcuts").json(), json::parse(R"({"shortcuts": [
      {"name": "toggle_full_screen", "keys": ["f11"], "description": "Toggle Full Screen"},
      {"name": "copy", "keys": ["cmd", "c"], "description": "Copy selection"},
      {"name": "f11", "keys": ["f11"], "description": "F11"}]})"));
  for (auto [name, words] : std::vector<std::pair<std::string, std::string>>{
           {"paste_plain", "Paste Plain"}, {"hard_refresh", "Hard refresh (clear cache)"}, {"SNAP__LEFT", "Snap  Left"},
           {"go2back", "Go2Back"}})
    EXPECT_EQ(routes::shortcut_description(name), words) << name;
}

TEST_F(DesktopRoutes, DetectListsTheRecordsInOrder) {
  EXPECT_EQ(client().get("/browser/detect").json(), json::parse(R"({"browsers": [
      {"kind": "chrome", "name": "Google Chrome", "path": "/opt/google/chrome/chrome", "version": "120.0", "is_default": true},
      {"kind": "brave", "name": "Brave", "path": "/usr/bin/brave", "version": null, "is_default": false}]})"));
}

TEST_F(DesktopRoutes, LaunchRefusesBadInputBeforeAnythingStarts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"patch": {}})", "executable_path is required"},
      {R"({"patch": {"executable_path": ""}})", "executable_path is required"},
      {R"({"patch": {"executable_path": "/bin/x", "cdp_port": 0}})", "cdp_port must be a whole number from 1 to 65535"},
      {R"({"patch": {"executable_path": "/bin/x", "cdp_port": 65536}})", "cdp_port must be a whole number from 1 to 65535"},
      {R"({"patch": {"executable_path": "/bin/x", "cdp_port": "92x"}})", "cdp_port must be a whole number from 1 to 65535"},
      {R"({"patch": {"executable_path": "/bin/x", "cdp_port": 9222.5}})", "cdp_port must be a whole number from 1 to 65535"},
      {R"({"patch": {"executable_path": "/bin/x", "cdp_port": null}})", "cdp_port must be a whole number from 1 to 65535"},
      {R"({"patch": {"executable_path": "/bin/x", "cdp_port": true}})", "cdp_port must be a whole number from 1 to 65535"},
  };
  for (const auto& [body, detail] : cases) {
    auto r = client().request(http::Verb::post, "/browser/launch", body);
    EXPECT_EQ(r.status(), 400u) << body;
    EXPECT_EQ(r.json(), json::value({{"detail", detail}})) << body;
  }
  EXPECT_TRUE(browsers_->calls.empty());
}

// A stand-in browser: a script that writes its arguments, one a line, to a file.
class Launch : public DesktopRoutes {
 protected:
  fs::path script_ = home_.path() / "browser.sh";
  fs::path record_ = home_.path() / "args.txt";
  void SetUp() override {
    DesktopRoutes::SetUp();
    std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << (record_.string() + ".tmp")
                           << " && mv " << (record_.string() + ".tmp") << " " << record_.string() << "\n";
    fs::permissions(script_, fs::perms::owner_all);
  }
  std::vector<std::string> recorded() {
    for (int i = 0; i < 100 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(record_);
    return lines;
  }
};

TEST_F(Launch, StartsTheBrowserWithItsPortAndProfile) {
  browsers_->profile = home_.path() / "profile";
  const auto started = std::chrono::steady_clock::now();
  auto r = client().post("/browser/launch", json::object{{"patch", {{"executable_path", script_.string()}}}});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  EXPECT_EQ(r.json(), json::parse(R"({"message": "Browser launched on port 9222", "port": 9222})"));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"--remote-debugging-port=9222",
                                                  "--user-data-dir=" + (home_.path() / "profile").string()}));

  // A port given as text; "false" as text is a true value.
  r = client().post("/browser/launch",
                    json::object{{"patch", {{"executable_path", script_.string()}, {"cdp_port", " 9333"}, {"use_profile", "false"}}}});
  EXPECT_EQ(r.json(), json::parse(R"({"message": "Browser launched on port 9333", "port": 9333})"));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"--remote-debugging-port=9333",
                                                  "--user-data-dir=" + (home_.path() / "profile").string()}));
}

TEST_F(Launch, WithoutProfileTheProfileIsNeverAskedFor) {
  browsers_->profile = home_.path() / "profile";
  auto r = client().post("/browser/launch",
                         json::object{{"patch", {{"executable_path", script_.string()}, {"cdp_port", 9444}, {"use_profile", false}}}});
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  EXPECT_EQ(recorded(), std::vector<std::string>{"--remote-debugging-port=9444"});
  EXPECT_EQ(browsers_->calls, std::vector<std::string>{"get_browser_launch_args(" + script_.string() + ", 9444)"});
}

TEST_F(Launch, AProgramThatCannotStartIsA500) {
  auto r = client().post("/browser/launch", json::object{{"patch", {{"executable_path", "/nonexistent/chrome"}}}});
  EXPECT_EQ(r.status(), 500u);
  EXPECT_TRUE(r.json().at("detail").as_string().starts_with("Failed to launch browser: ")) << r.raw.body;
}

}  // namespace
}  // namespace ostrel::gateway::testing
