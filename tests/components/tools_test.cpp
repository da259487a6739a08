// The tool registry, the custom tool store and real runs of tools through the subprocess manager,
// with the machine's python3 and a temporary home folder.
#include "components/tools/builtin_tools.hpp"
#include "components/tools/custom_tool_store.hpp"
#include "components/tools/default_tool_registry.hpp"
#include "components/tools/dynamic_tool.hpp"
#include "support/ended_process.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace ostrel::tools {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

json::value run(Tool& tool, json::object args) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, tool.run(std::move(args)), boost::asio::use_future);
  io.run();
  return future.get();
}

ToolResult run_with_text(Tool& tool, json::object args) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, tool.run_with_text(std::move(args)), boost::asio::use_future);
  io.run();
  return future.get();
}

std::string run_error(Tool& tool, json::object args) {
  try {
    run(tool, std::move(args));
  } catch (const ToolError& e) {
    return e.what();
  }
  return "no error";
}

class ToolsTest : public ::testing::Test {
 protected:
  testing::TempHome home_{"ostrel-tools"};
  std::shared_ptr<SubprocessManager> manager_ = std::make_shared<SubprocessManager>("python3");

  std::shared_ptr<DynamicTool> created(const std::string& name, const std::string& code,
                                       std::chrono::milliseconds limit = 60s) {
    auto script = write_custom_tool(name, "", code, "test");
    return std::make_shared<DynamicTool>(name, "", script, manager_, limit);
  }
};

TEST_F(ToolsTest, ACreatedToolRunsWithItsArgumentsAndAnswersItsResult) {
  auto tool = created("greet",
                      "import helper\n"
                      "def main(args: dict) -> dict:\n"
                      "    print('chatter on the side')\n"
                      "    return {'greeting': helper.word() + ', ' + args['who'], 'n': args['n'] * 2}\n");
  std::ofstream(home_.path() / ".ostrel" / "custom_tools" / "greet" / "helper.py") << "def word():\n    return 'Hello'\n";
  EXPECT_EQ(tool->name(), "custom_greet");
  EXPECT_EQ(run(*tool, {{"who", "Ann \xc3\xa4"}, {"n", 21}}), (json::object{{"greeting", "Hello, Ann \xc3\xa4"}, {"n", 42}}));
  EXPECT_EQ(manager_->running(), json::array{});
}

TEST_F(ToolsTest, AFailingToolIsAClearError) {
  EXPECT_EQ(run_error(*created("boom", "def main(args):\n    raise ValueError('no weather today')\n"), {}),
            "custom_boom failed: ValueError: no weather today");
  EXPECT_EQ(run_error(*created("nomain", "x = 1\n"), {}),
            "custom_nomain failed: the script defines no main(args) function");
  EXPECT_EQ(run_error(*created("odd", "def main(args):\n    return {1, 2}\n"), {}),
            "custom_odd failed: TypeError: Object of type set is not JSON serializable");
  // The time limit kills the child; the error says so.
  EXPECT_EQ(run_error(*created("slow", "import time\ndef main(args):\n    time.sleep(30)\n", 300ms), {}),
            "custom_slow: stopped after 300 ms without finishing");
  auto no_python = DynamicTool("greet", "", home_.path() / "tool.py", std::make_shared<SubprocessManager>("no-such-python-here"));
  EXPECT_EQ(run_error(no_python, {}).rfind("custom_greet: cannot start the Python interpreter: ", 0), 0u);
}

// The run ends when the tool's own process has given its result, not when everything it started
// has let go of its output; what it left running ends with its process group. What its children
// print stays out of the result.
TEST_F(ToolsTest, AToolThatLeavesABackgroundProcessFinishesWithItsResult) {
  auto tool = created("spawner",
                      "import subprocess\n"
                      "def main(args):\n"
                      "    subprocess.run(['echo', 'a child prints on the side'])\n"
                      "    left = subprocess.Popen(['sleep', '75'])\n"
                      "    return {'left': left.pid}\n");
  const auto started = std::chrono::steady_clock::now();
  const json::value result = run(*tool, {});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the run waited for the background process";
  ASSERT_TRUE(result.is_object() && result.as_object().contains("left")) << result;
  const auto left = static_cast<pid_t>(result.at("left").to_number<std::int64_t>());
  EXPECT_TRUE(testing::ends_within(left, 5s)) << "the background sleep is still running";
  EXPECT_EQ(manager_->running(), json::array{});
}

TEST_F(ToolsTest, TheRegistryStartsWithTheBuiltinToolsThenTheStoredCustomTools) {
  created("zebra", "def main(args):\n    return {'animal': 'zebra'}\n");
  write_custom_tool("ant", "Small", "def main(args):\n    return {}\n", "ui_wizard");
  write_custom_tool("Bad_Name", "", "def main(args): return {}", "hand");   // cannot be deleted, so not loaded
  std::filesystem::create_directories(custom_tools_folder() / "empty");    // no script
  auto registry = build_tool_registry(manager_, std::make_shared<testing::FakePlatform>());
  EXPECT_EQ(registry->list_tools(), (std::vector<std::string>{"filesystem", "system_info", "subprocess", "tool_creator",
                                                               "custom_ant", "custom_zebra"}));
  const auto info = registry->get_tool_info().as_array();
  EXPECT_EQ(info.at(4), (json::object{{"name", "custom_ant"}, {"description", "Small"},
                                      {"parameters", info.at(4).at("parameters")}, {"source", "custom"}}));
  for (const auto& record : info) EXPECT_EQ(record.at("parameters").at("type"), "object") << record;
  EXPECT_EQ(registry->get("subprocess")->subprocess_manager(), manager_);
  EXPECT_EQ(run(*registry->get("custom_zebra"), {}), (json::object{{"animal", "zebra"}}));

  registry->register_tool(std::make_shared<DynamicTool>("ant", "Bigger", custom_tools_folder() / "ant" / "tool.py", manager_));
  EXPECT_EQ(registry->list_tools().at(4), "custom_ant");  // replaced in its place
  EXPECT_EQ(registry->get_tool_info().as_array().at(4).at("description"), "Bigger");
  EXPECT_TRUE(registry->unregister("custom_ant"));
  EXPECT_FALSE(registry->unregister("custom_ant"));
  EXPECT_EQ(registry->get("custom_ant"), nullptr);
}

TEST_F(ToolsTest, ResultsAreKeptAsTheScriptPrintedThemOrRefusedForTheRealReason) {
  // Nested `depth` levels: a list inside a list ... around 1.
  auto nested = [](int depth) {
    return "def main(args):\n    r = 1\n    for _ in range(" + std::to_string(depth) + "):\n        r = [r]\n    return r\n";
  };
  struct Kept {
    std::string name;
    std::string code;
    std::string output;  // as the run records it
  };
  const std::vector<Kept> kept = {
      {"big", "def main(args):\n    return {'n': 12345678901234567890123}\n", R"({"n": 12345678901234567890123})"},
      {"precise", "def main(args):\n    return [0.1, 1e300, -0]\n", "[0.1, 1e+300, 0]"},
      {"deep41", nested(41), std::string(41, '[') + "1" + std::string(41, ']')},
      {"deep64", nested(64), std::string(64, '[') + "1" + std::string(64, ']')},
      {"text", "def main(args):\n    return 'caf\\u00e9'\n", "caf\u00e9"},
  };
  for (const auto& [name, code, output] : kept) {
    ToolResult result = run_with_text(*created(name, code), {});
    EXPECT_EQ(result.output(), output) << name;
    EXPECT_EQ(result.value.is_string(), name == "text") << name;
  }

  EXPECT_EQ(run_error(*created("deep65", nested(65)), {}), "custom_deep65: the result is nested more than 64 levels deep");
  const std::string lone =
      "the result holds a lone surrogate escape (\\ud800 to \\udfff without its pair), which is no Unicode character";
  for (std::string text : {"'\\ud800'", "'a\\udc00'", "{'k': '\\ud800x'}", "'\\ud800\\u0041'"})
    EXPECT_EQ(run_error(*created("lone", "def main(args):\n    return " + text + "\n"), {}), "custom_lone: " + lone)
        << text;
  // A pair stays a character.
  EXPECT_EQ(run(*created("pair", "def main(args):\n    return '\\ud83d\\ude00'\n"), {}), json::value("\U0001F600"));
}

TEST_F(ToolsTest, TheSubprocessToolRunsAProgramWithoutAShell) {
  auto registry = build_tool_registry(manager_, std::make_shared<testing::FakePlatform>());
  auto& subprocess = *registry->get("subprocess");
  auto answer = run(subprocess, {{"argv", json::array{"sh", "-c", "printf '%s' \"$0\"; echo oops >&2; exit 3", "a;b $HOME"}}});
  EXPECT_EQ(answer, (json::object{{"exit_code", 3}, {"timed_out", false}, {"stdout", "a;b $HOME"}, {"stderr", "oops\n"},
                                  {"stdout_truncated", false}, {"stderr_truncated", false}}));
  EXPECT_EQ(run(subprocess, {{"argv", json::array{"cat"}}, {"input", "fed"}}).at("stdout"), "fed");
  EXPECT_EQ(run(subprocess, {{"argv", json::array{"sleep", "5"}}, {"timeout_seconds", 0.2}}).at("timed_out"), true);
  EXPECT_EQ(run_error(subprocess, {{"argv", json::array{}}}), "argv must be a non-empty list of texts");
  EXPECT_EQ(run_error(subprocess, {{"argv", json::array{"no-such-program-here"}}}), "Program not found: no-such-program-here");
}

TEST_F(ToolsTest, TheFilesystemToolReadsWritesAndListsButNotTheGatewaysOwnFolder) {
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->home_folder = home_.path();
  auto registry = build_tool_registry(manager_, platform);
  auto& files = *registry->get("filesystem");
  EXPECT_EQ(run_error(files, {{"action", "write"}, {"path", "notes/a.txt"}, {"content", "x"}}),
            "the folder " + (home_.path() / "notes").string() + " does not exist");
  std::filesystem::create_directories(home_.path() / "notes" / "sub");
  EXPECT_EQ(run(files, {{"action", "write"}, {"path", "~/notes/a.txt"}, {"content", "caf\xc3\xa9"}}).at("bytes"), 5);
  EXPECT_EQ(run(files, {{"action", "read"}, {"path", (home_.path() / "notes" / "a.txt").string()}}).at("content"), "caf\xc3\xa9");
  EXPECT_EQ(run(files, {{"action", "list"}, {"path", "notes"}}).at("entries"),
            (json::array{json::object{{"name", "a.txt"}, {"type", "file"}, {"size", 5}},
                         json::object{{"name", "sub"}, {"type", "directory"}}}));
  std::ofstream(home_.path() / "notes" / "b.bin", std::ios::binary) << "\xff\xfe";
  EXPECT_EQ(run_error(files, {{"action", "read"}, {"path", "notes/b.bin"}}), (home_.path() / "notes" / "b.bin").string() + " is not UTF-8 text");
  std::filesystem::create_directories(home_.path() / ".ostrel");
  std::filesystem::create_directory_symlink(home_.path() / ".ostrel", home_.path() / "notes" / "state");
  for (const char* hidden : {".ostrel/secrets.json", "notes/state/secrets.json", "notes/../.ostrel"})
    EXPECT_NE(run_error(files, {{"action", "read"}, {"path", hidden}}).find("is not reachable with this tool"), std::string::npos) << hidden;
  EXPECT_EQ(run_error(files, {{"action", "delete"}, {"path", "notes"}}), "action must be read, write or list");
}

TEST_F(ToolsTest, TheToolCreatorStoresAndRegistersARunnableTool) {
  auto registry = build_tool_registry(manager_, std::make_shared<testing::FakePlatform>());
  auto answer = run(*registry->get("tool_creator"),
                    {{"tool_name", "double_it"}, {"code", "def main(args):\n    return {'x': args['x'] * 2}\n"}});
  EXPECT_EQ(answer.at("registered"), true);
  EXPECT_EQ(run(*registry->get("custom_double_it"), {{"x", 4}}), (json::object{{"x", 8}}));
  EXPECT_EQ(read_metadata(custom_tools_folder() / "double_it")->at("created_by"), "agent");
  EXPECT_EQ(run_error(*registry->get("tool_creator"), {{"tool_name", "../up"}, {"code", "def main(a): pass"}}).substr(0, 9),
            "tool_name");
}

}  // namespace
}  // namespace ostrel::tools
