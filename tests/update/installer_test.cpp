// The installer with stand-in git and interpreter programs that record their arguments and
// answer as each case needs, and a stand-in package index.
#include "update/commands.hpp"
#include "update/installer.hpp"
#include "update/update_fixture.hpp"
#include "gateway/answer_schemas/answers.hpp"
#include "support/schema_check.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace ostrel::update {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ostrel::testing::StandInServer;
namespace fs = std::filesystem;

// What the stand-in pip does on its n-th run (counting from 1): its exit code, outputs, and the
// version a fresh interpreter reports afterwards (unchanged when empty).
struct PipRun {
  int exit_code = 0;
  std::string out, err, installs;
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    // The interpreter: "-m pip ..." plays the next PipRun; "-c" probes answer the installed
    // version or the metadata folder. Every call is recorded, one line each.
    write_program("python", R"SH(#!/bin/sh
state=")SH" + state_.string() + R"SH("
echo "$*" >> "$state/calls"
if [ "$1" = "-m" ]; then
  n=$(($(cat "$state/pip_runs" 2>/dev/null || echo 0) + 1)); echo $n > "$state/pip_runs"
  [ -f "$state/pip$n.out" ] && cat "$state/pip$n.out"
  [ -f "$state/pip$n.err" ] && cat "$state/pip$n.err" >&2
  [ -s "$state/pip$n.installs" ] && cp "$state/pip$n.installs" "$state/version"
  exit $(cat "$state/pip$n.rc" 2>/dev/null || echo 0)
fi
case "$2" in
  *_path*) echo "$state/site/ostrel_ai-1.0.dist-info" ;;
  *) cat "$state/version" ;;
esac
)SH");
    write_program("git", R"SH(#!/bin/sh
echo "git $* in $(pwd)" >> ")SH" + (state_ / "calls").string() + R"SH("
echo "$GIT_OUT"; echo "$GIT_ERR" >&2; exit ${GIT_RC:-0}
)SH");
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    for (const char* name : {"GIT_OUT", "GIT_ERR", "GIT_RC"}) ::unsetenv(name);
  }

  void write_program(const std::string& name, const std::string& text) {
    std::ofstream(bin_ / name) << text;
    ::chmod((bin_ / name).c_str(), 0755);
  }
  void write_state(const std::string& name, const std::string& text) { std::ofstream(state_ / name) << text; }
  void plan(std::vector<PipRun> runs) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      write_state("pip" + n + ".rc", std::to_string(runs[i].exit_code));
      write_state("pip" + n + ".out", runs[i].out);
      write_state("pip" + n + ".err", runs[i].err);
      write_state("pip" + n + ".installs", runs[i].installs);
    }
  }
  std::string calls() const {
    std::ifstream in(state_ / "calls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  json::object apply(const std::string& installed, std::string index_body, bool git = false) {
    write_state("version", installed + "\n");
    StandInServer index([index_body](const StandInServer::Request&) { return StandInServer::json(200, index_body); });
    Installation installation;
    installation.version = installed;
    installation.interpreter = (bin_ / "python").string();
    installation.pypi_url = index_body.empty() ? "http://127.0.0.1:1" : index.url();
    installation.is_git = git;
    installation.pkg_dir = folder_.path();
    Updater updater(installation, pool_, platform_, [this](auto) { ++restarts_; }, pure_python_interpreter());
    json::object answer = run_on_loop(apply_update(updater));
    // The answer the route passes on unchanged must fit what the API document publishes for it.
    const json::value no_components = json::object{};
    for (const auto& error : ostrel::testing::SchemaCheck(no_components).errors(answer, gateway::answers::update_applied()))
      ADD_FAILURE() << "the update apply answer does not fit its published schema: " << error << "\n  " << json::serialize(answer);
    return answer;
  }

  ostrel::testing::TempFolder folder_{"installer"};
  const fs::path bin_ = folder_.path() / "bin";
  const fs::path& state_ = folder_.path();
  std::string old_path_;
  base::WorkerPool pool_{1};
  std::shared_ptr<ostrel::testing::FakePlatform> platform_ = std::make_shared<ostrel::testing::FakePlatform>();
  int restarts_ = 0;
};

const std::string kUpgrade = "-m pip install --upgrade --no-cache-dir ostrel-ai\n";
const std::string kProbe = "-c import importlib.metadata; print(importlib.metadata.version('ostrel-ai'))\n";

TEST_F(Installer, PinsTheNewestCompatibleReleaseWhenPipKeptTheOldOne) {
  plan({{.out = "Requirement already satisfied"}, {.out = "Successfully installed ostrel-ai-1.4.9", .installs = "1.4.9"}});
  auto answer = apply("1.4.8", index_document("1.5.0", {{"1.4.9", {pure_wheel("1.4.9")}}, {"1.5.0", {sdist("1.5.0")}}}));
  EXPECT_EQ(json::serialize(answer),
            json::serialize(json::object{
                {"success", true},
                {"previous_version", "1.4.8"},
                {"new_version", "1.4.9"},
                {"steps", json::array{{{"step", "pip_upgrade"}, {"success", true}, {"output", "Requirement already satisfied"}},
                                      {{"step", "pip_upgrade_pinned"}, {"success", true}, {"output", "Successfully installed ostrel-ai-1.4.9"}}}},
                {"restart_required", true}}));
  EXPECT_EQ(calls(), kUpgrade + kProbe + "-m pip install --upgrade --no-cache-dir ostrel-ai==1.4.9\n" + kProbe);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(Installer, NothingNewerInstallableAnswersWhy) {
  struct Case {
    std::string installed, index, error, new_version;
  } cases[] = {
      {"1.4.9", index_document("1.5.0", {{"1.4.9", {pure_wheel("1.4.9")}}, {"1.5.0", {sdist("1.5.0")}}}),
       "Already on the latest version available for your platform (1.4.9). The newer release v1.5.0 is still "
       "publishing platform wheels. Please try again in a few minutes.",
       "1.4.9"},
      {"1.4.9", index_document("1.4.9", {{"1.4.9", {pure_wheel("1.4.9")}}}), "Already on the latest version (1.4.9).", "1.4.9"},
      {"1.4.9", "", "Already on the latest version (1.4.9).", "1.4.9"},  // index unreachable
  };
  for (const auto& c : cases) {
    fs::remove(state_ / "pip_runs");
    plan({{.err = "DEPRECATION: something old\n  DEPRECATION: more\n"}});
    auto answer = apply(c.installed, c.index);
    EXPECT_EQ(json::serialize(answer),
              json::serialize(json::object{{"success", false},
                                           {"error", c.error},
                                           {"previous_version", c.installed},
                                           {"new_version", c.new_version},
                                           {"steps", json::array{{{"step", "pip_upgrade"}, {"success", true}, {"output", ""}}}},
                                           {"restart_required", false}}));
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Installer, APinnedInstallThatChangesNothingSaysHowToFinishByHand) {
  plan({{}, {.exit_code = 1, .err = "ERROR: no space left"}});
  auto answer = apply("1.4.8", index_document("1.4.9", {{"1.4.9", {pure_wheel("1.4.9")}}}));
  EXPECT_EQ(answer.at("error"),
            "Automatic update to v1.4.9 did not complete. Please try again, or run: pip install --upgrade ostrel-ai==1.4.9");
  EXPECT_EQ(answer.at("new_version"), "1.4.9");
  EXPECT_EQ(answer.at("steps").as_array().back().at("output"), "ERROR: no space left");
}

TEST_F(Installer, MetadataWithoutItsFileListIsRemovedAndPipRunsAgain) {
  fs::create_directories(state_ / "site/ostrel_ai-1.0.dist-info");
  plan({{.exit_code = 1, .err = "WARNING: Ignoring invalid distribution -strel\nERROR: Cannot uninstall ostrel-ai 1.0, RECORD file not found. No Record File was found"},
        {.out = "Successfully installed", .installs = "1.1"}});
  auto answer = apply("1.0", "");
  EXPECT_EQ(answer.at("success"), true);
  const auto& steps = answer.at("steps").as_array();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].at("output"),
            "ERROR: Cannot uninstall ostrel-ai 1.0, RECORD file not found. No Record File was found");
  EXPECT_EQ(json::serialize(steps[1]), R"({"step":"remove_broken_metadata","success":true,"output":"Removed ostrel_ai-1.0.dist-info"})");
  EXPECT_EQ(steps[2].at("step"), "pip_upgrade_retry");
  EXPECT_FALSE(fs::exists(state_ / "site/ostrel_ai-1.0.dist-info"));
}

TEST_F(Installer, FailedCommandsEndTheApplyWithTheirError) {
  plan({{.exit_code = 2, .err = "DEPRECATION: x\nERROR: " + std::string(400, 'e')}});
  auto answer = apply("1.0", "");
  EXPECT_EQ(answer.at("error"), json::value("pip upgrade failed: ERROR: " + std::string(293, 'e')));
  EXPECT_EQ(answer.size(), 4u);

  ::setenv("GIT_ERR", "error: Your local changes would be overwritten", 1);
  ::setenv("GIT_RC", "1", 1);
  answer = apply("1.0", "", /*git=*/true);
  EXPECT_EQ(json::serialize(answer),
            json::serialize(json::object{
                {"success", false},
                {"error", "git pull failed: error: Your local changes would be overwritten"},
                {"steps", json::array{{{"step", "git_pull"}, {"success", false},
                                       {"output", "error: Your local changes would be overwritten"}}}},
                {"previous_version", "1.0"}}));
  EXPECT_NE(calls().find("git pull --ff-only origin main in " + folder_.path().string()), std::string::npos);

  // A flood of error output is kept to its first part, so the answer stays readable.
  ::setenv("GIT_ERR", std::string(100 * 1024, 'e').c_str(), 1);
  answer = apply("1.0", "", /*git=*/true);
  EXPECT_EQ(answer.at("error"), json::value("git pull failed: " + std::string(kOutputKept, 'e')));
}

TEST_F(Installer, AGitCheckoutPullsThenInstallsEditable) {
  ::setenv("GIT_OUT", "Updating 1..2", 1);
  plan({{.out = "Successfully installed", .installs = "1.1"}});
  auto answer = apply("1.0", "", /*git=*/true);
  EXPECT_EQ(answer.at("success"), true);
  EXPECT_EQ(answer.at("steps").as_array()[0].at("output"), "Updating 1..2");
  EXPECT_NE(calls().find("-m pip install -e .\n"), std::string::npos);
}

TEST_F(Installer, WindowsLaunchersAreMovedAsideAndBackWhenTheInstallFails) {
  platform_->system_name = "Windows";
  const fs::path scripts = bin_ / "Scripts";
  fs::create_directories(scripts);
  for (const char* name : {"ostrel.exe", "ostrel-gateway.exe", "ostrel.exe.old", "other.exe"}) std::ofstream(scripts / name) << name;

  plan({{.exit_code = 1, .err = "ERROR: failed"}});
  apply("1.0", "");
  EXPECT_TRUE(fs::exists(scripts / "ostrel.exe"));
  EXPECT_TRUE(fs::exists(scripts / "ostrel-gateway.exe"));
  EXPECT_FALSE(fs::exists(scripts / "ostrel.exe.old")) << "a copy left from an earlier run is replaced";

  fs::remove(state_ / "pip_runs");
  plan({{.out = "ok", .installs = "1.1"}});
  auto answer = apply("1.0", "");
  EXPECT_EQ(answer.at("success"), true);
  EXPECT_FALSE(fs::exists(scripts / "ostrel.exe.old"));
  EXPECT_FALSE(fs::exists(scripts / "ostrel-gateway.exe.old"));
  EXPECT_TRUE(fs::exists(scripts / "other.exe"));
}

TEST_F(Installer, ASecondApplyWhileOneRunsDoesNotStartTheInstaller) {
  write_program("python", "#!/bin/sh\nsleep 1\n");
  write_state("version", "1.0\n");
  Installation installation;
  installation.version = "1.0";
  installation.interpreter = (bin_ / "python").string();
  installation.pypi_url = "http://127.0.0.1:1";
  Updater updater(installation, pool_, platform_, [](auto) {}, pure_python_interpreter());
  boost::asio::io_context io;
  auto first = boost::asio::co_spawn(io, apply_update(updater), boost::asio::use_future);
  auto second = boost::asio::co_spawn(io, apply_update(updater), boost::asio::use_future);
  io.run();
  EXPECT_EQ(json::serialize(second.get()),
            R"({"success":false,"error":"An update is already in progress","steps":[],"previous_version":"1.0"})");
  EXPECT_EQ(first.get().at("steps").as_array().size(), 1u);
  EXPECT_FALSE(updater.applying);
}

TEST_F(Installer, FromASuccessfulApplyUntilTheRestartNoOtherApplyStarts) {
  write_state("version", "1.0\n");
  plan({{.out = "Successfully installed", .installs = "1.1"}});
  Installation installation;
  installation.version = "1.0";
  installation.interpreter = (bin_ / "python").string();
  installation.pypi_url = "http://127.0.0.1:1";
  std::function<void()> restart_failed;
  Updater updater(installation, pool_, platform_, [&](std::function<void()> failed) { restart_failed = failed; },
                  pure_python_interpreter());
  ASSERT_EQ(run_on_loop(apply_update(updater)).at("success"), true);
  const std::string calls_before = calls();

  // The restart is scheduled and has not happened yet.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(json::serialize(run_on_loop(apply_update(updater))),
            R"({"success":false,"error":"An update is already in progress","steps":[],"previous_version":"1.0"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "answered at once";
  EXPECT_EQ(calls(), calls_before) << "no installer started";

  // A restart that fails leaves this process running: it may be updated again.
  ASSERT_TRUE(restart_failed);
  restart_failed();
  plan({{.out = "Successfully installed", .installs = "1.2"}});
  fs::remove(state_ / "pip_runs");
  EXPECT_EQ(run_on_loop(apply_update(updater)).at("new_version"), "1.2");
}

TEST_F(Installer, AnIndexThatRedirectsIsNotFollowed) {
  // pip kept the installed version; the index the gateway asks then answers with a redirect to
  // a place that would offer a newer release. Only a 2xx answer is the index.
  StandInServer elsewhere([](const StandInServer::Request&) {
    return StandInServer::json(200, index_document("1.4.9", {{"1.4.9", {pure_wheel("1.4.9")}}}));
  });
  write_state("version", "1.4.8\n");
  plan({{.out = "Requirement already satisfied"}});
  StandInServer index([&](const StandInServer::Request&) {
    auto answer = StandInServer::json(302, index_document("1.4.9", {{"1.4.9", {pure_wheel("1.4.9")}}}));
    answer.set("Location", elsewhere.url() + "/pypi/ostrel-ai/json");
    return answer;
  });
  Installation installation;
  installation.version = "1.4.8";
  installation.interpreter = (bin_ / "python").string();
  installation.pypi_url = index.url();
  Updater updater(installation, pool_, platform_, [](auto) {}, pure_python_interpreter());
  auto answer = run_on_loop(apply_update(updater));
  EXPECT_EQ(answer.at("error"), "Already on the latest version (1.4.8).");
  EXPECT_EQ(index.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(calls().find("ostrel-ai=="), std::string::npos) << "no pinned install";
}

TEST(InstallerCommands, TimeLimitsNoiseAndText) {
  auto timed_out = run_on_loop(run({"sleep", "5"}, std::nullopt, 1s));
  EXPECT_EQ(timed_out.exit_code, 1);
  EXPECT_EQ(timed_out.out, "");
  EXPECT_EQ(timed_out.err, "Command timed out");

  EXPECT_EQ(clean_pip_stderr("DEPRECATION: a\r\n  WARNING: Ignoring invalid distribution ~x\rreal error\n  second\n"),
            "real error\n  second");
  EXPECT_EQ(clean_pip_stderr("Deprecation: kept"), "Deprecation: kept");
  EXPECT_EQ(utf8_replacing_invalid("a\xff" "b\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(first_characters("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
}

}  // namespace
}  // namespace ostrel::update
