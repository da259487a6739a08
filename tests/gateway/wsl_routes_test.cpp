// WSL status, switches and setup guide, on Linux and on a fake Windows.
#include "gateway/heartbeat_wsl_fakes.hpp"

#include <fstream>

#include <sys/stat.h>

namespace ostrel::gateway::testing {
namespace {

// Adds a temporary folder of launcher scripts to the fakes, so that platform_->programs can map a
// program name to a file that really exists.
class WslRoutes : public HeartbeatWslRoutes {
 protected:
  // A stand-in launcher; nothing runs it, the routes only look it up.
  std::filesystem::path stand_in(const std::string& name) {
    auto path = launchers_.path() / name;
    // Writing again under the same name replaces the earlier script. Later cases can therefore
    // register wsl.exe or wsl more than once.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Every stand_in file is created inside this folder.
  ostrel::testing::TempFolder launchers_{"ostrel-wsl"};
};

// wsl_installed is true only when the system is Windows and either wsl or wsl.exe is registered.
// On Linux and Darwin, even both names give false. The other fields keep their defaults: enabled
// and setup_completed are false, and preferred_distro is "Ubuntu".
TEST_F(WslRoutes, StatusLooksForALauncherOnlyOnWindows) {
  struct Case {
    std::string system;
    std::vector<std::string> on_path;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"Linux", {"wsl", "wsl.exe"}, false},  // whatever is on the search path
      {"Darwin", {"wsl"}, false},
      {"Windows", {}, false},
      {"Windows", {"wsl.exe"}, true},
      {"Windows", {"wsl"}, true},
  };
  // One client serves every case, so each request must pick up the platform as it stands at that
  // moment.
  auto c = client();
  for (const auto& [system, on_path, installed] : cases) {
    platform_->system_name = system;
    // Clearing the programs keeps one case's launchers out of the next. The bare Windows case, for
    // example, follows Darwin, which registered wsl; without the clear it would report installed.
    platform_->programs.clear();
    for (const auto& name : on_path) platform_->programs[name] = stand_in(name);
    auto r = c.get("/wsl/status");
    ASSERT_EQ(r.status(), 200u);
    EXPECT_EQ(r.json(), (json::object{{"platform", system}, {"is_windows", system == "Windows"},
                                      {"wsl_installed", installed}, {"enabled", false}, {"setup_completed", false},
                                      {"preferred_distro", "Ubuntu"}}))
        << system;
  }
}

// A string like "on" and the number 1 count as true. A missing key and an empty array count as
// false. The table ends on false on purpose, so the later check shows that setup completion turns
// WSL back on.
TEST_F(WslRoutes, SwitchesStoreTruthValuesAndSetupCompletionSwitchesWslOn) {
  auto c = client();
  struct Case {
    std::string body;
    bool enabled;
  };
  for (const auto& [body, enabled] : std::vector<Case>{{R"({"enabled": "on"})", true}, {"{}", false},
                                                       {R"({"enabled": 1})", true}, {R"({"enabled": []})", false}}) {
    auto r = c.request(http::Verb::put, "/wsl/enable", body);
    ASSERT_EQ(r.status(), 200u) << body;
    EXPECT_EQ(r.json(), (json::object{{"message", enabled ? "WSL enabled" : "WSL disabled"}})) << body;
    EXPECT_EQ(saved().wsl.enabled, enabled) << body;
  }

  // At this point saved().wsl.enabled is false from the last body ([]). The true checked below
  // must therefore come from setup-complete itself.
  auto r = c.post("/wsl/setup-complete");
  ASSERT_EQ(r.status(), 200u);
  EXPECT_EQ(r.json(), (json::object{{"message", "WSL setup completed"}}));
  EXPECT_TRUE(saved().wsl.setup_completed);
  EXPECT_TRUE(saved().wsl.enabled);
  // Status reads back the stored switches rather than its defaults.
  auto status = c.get("/wsl/status").json();
  EXPECT_EQ(status.at("enabled"), true);
  EXPECT_EQ(status.at("setup_completed"), true);
}

TEST_F(WslRoutes, WithoutConfigurationSwitchesFailAndStatusAnswersDefaults) {
  // With no configuration loaded, the writes fail. Status still answers, using the same defaults a
  // fresh configuration shows.
  state_->config.reset();
  auto c = client();
  // Both routes get the body "{}". The 500 therefore comes from the missing configuration, not
  // from a missing or empty body.
  for (auto [method, target] : {std::pair{http::Verb::put, "/wsl/enable"}, {http::Verb::post, "/wsl/setup-complete"}}) {
    auto r = c.request(method, target, "{}");
    EXPECT_EQ(r.status(), 500u) << target;
    EXPECT_EQ(r.json(), (json::object{{"detail", "Config not loaded"}})) << target;
  }
  auto status = c.get("/wsl/status").json();
  EXPECT_EQ(status.at("enabled"), false);
  EXPECT_EQ(status.at("setup_completed"), false);
  EXPECT_EQ(status.at("preferred_distro"), "Ubuntu");
}

// Off Windows, the whole guide is compared. Its three lists must be empty and it must have no
// wsl_detected key.
TEST_F(WslRoutes, GuideOffWindowsSaysNoneIsNeeded) {
  for (std::string system : {"Linux", "Darwin"}) {
    platform_->system_name = system;
    auto guide = client().get("/wsl/setup-guide").json();
    EXPECT_EQ(guide, (json::object{{"needed", false},
                                   {"message", "You're already running on Linux/macOS. Ostrel has full access to Linux "
                                               "tools natively \u2014 no WSL needed."},
                                   {"steps", json::array{}},
                                   {"prerequisites", json::array{}},
                                   {"troubleshooting", json::array{}}}))
        << system;
  }
}

// A launcher changes only wsl_detected. Once that key is overwritten, the two documents must be
// equal in every other key and value.
TEST_F(WslRoutes, GuideOnWindowsIsTheSameDocumentWithOrWithoutALauncher) {
  platform_->system_name = "Windows";
  auto c = client();
  const json::object without = c.get("/wsl/setup-guide").json().as_object();
  platform_->programs["wsl.exe"] = stand_in("wsl.exe");
  json::object with = c.get("/wsl/setup-guide").json().as_object();
  EXPECT_EQ(without.at("wsl_detected"), false);
  EXPECT_EQ(with.at("wsl_detected"), true);
  // with is a non-const copy, so this key can be overwritten for the comparison.
  with["wsl_detected"] = false;
  EXPECT_EQ(with, without);

  // Iteration order is compared, so reordering the keys in the route's answer breaks this check.
  std::vector<std::string> keys;
  for (const auto& [key, value] : without) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"needed", "wsl_detected", "prerequisites", "steps", "troubleshooting"}));

  std::vector<std::string> ids, null_commands, verifying;
  for (const auto& step : without.at("steps").as_array()) {
    const auto& s = step.as_object();
    const std::string id(s.at("id").as_string());
    ids.push_back(id);
    // A step without a command still carries the key with a null value; s.at would throw if the
    // key were dropped.
    if (s.at("command").is_null()) null_commands.push_back(id);
    if (s.contains("command_verify")) verifying.push_back(id);
    std::vector<std::string> step_keys;
    for (const auto& [key, value] : s) step_keys.emplace_back(key);
    std::vector<std::string> expected{"id", "title", "description", "substeps", "command", "note", "warning"};
    // Only verify adds command_verify, placed before note. Its expected keys become id, title,
    // description, substeps, command, command_verify, note, warning.
    if (id == "verify") expected.insert(expected.begin() + 5, "command_verify");
    EXPECT_EQ(step_keys, expected) << id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"open_terminal", "install_wsl", "reboot", "create_user", "update_packages",
                                           "verify"}));
  EXPECT_EQ(null_commands, (std::vector<std::string>{"open_terminal", "reboot", "create_user"}));
  EXPECT_EQ(verifying, std::vector<std::string>{"verify"});

  // The spot checks go by position: steps[5] is verify and steps[0] is open_terminal.
  const auto& steps = without.at("steps").as_array();
  EXPECT_EQ(steps[0].at("substeps").at(1),
            "Click 'Terminal (Admin)' \u2014 on older Windows 10, look for 'Windows PowerShell (Admin)'");
  EXPECT_EQ(steps[5].at("command"), "wsl echo 'Hello from Linux!'");
  EXPECT_EQ(steps[5].at("command_verify"), "wsl lsb_release -a");
  EXPECT_EQ(without.at("prerequisites").at(2).at("label"), "~2 GB of free disk space");

  const auto& troubles = without.at("troubleshooting").as_array();
  ASSERT_EQ(troubles.size(), 6u);
  EXPECT_EQ(troubles[4].at("id"), "error_0x80040154");
  EXPECT_EQ(troubles[4].at("problem"), "Error 0x80040154 \u2014 WSL feature not enabled");
  const std::string solution(troubles[4].at("solution").as_string());
  // Exactly two newlines: one after the opening sentence and one between the two commands, with
  // none at the end.
  EXPECT_EQ(std::count(solution.begin(), solution.end(), '\n'), 2);
  EXPECT_TRUE(solution.starts_with("Run these two commands in Admin PowerShell, then restart:\ndism.exe "));
}

}  // namespace
}  // namespace ostrel::gateway::testing
