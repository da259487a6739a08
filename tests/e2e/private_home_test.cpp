// The gateway's folder stays private whatever the umask, and what it loads and runs from there
// comes only from files no one else could have written.
#include "e2e/gateway_process.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using ostrel::testing::GatewayProcess;
using ostrel::testing::TempFolder;

mode_t mode_of(const fs::path& p) {
  struct stat facts {};
  EXPECT_EQ(::lstat(p.c_str(), &facts), 0) << p;
  return facts.st_mode & 07777;
}

TEST(PrivateHome, UnderAnOpenUmaskEverythingTheGatewayMakesIsPrivate) {
  TempFolder home("ostrel-e2e-umask");
  const fs::path state = home.path() / ".ostrel";
  // With the umask at 0, this mkdir really yields mode 0777, the open folder the gateway must
  // find, report and tighten; the umask is restored once the child has started.
  const mode_t old_umask = ::umask(0);  // the gateway inherits it
  ASSERT_EQ(::mkdir(state.c_str(), 0777), 0);
  {
    GatewayProcess gateway(home.path());
    ::umask(old_umask);
    // Each row is method, target and JSON body; together they make the gateway write tools, keys,
    // connector settings, plans and skills, so files of several kinds land under the state folder.
    const json::value writes[][3] = {
        {"POST", "/api/custom-tools", {{"tool_name", "dice"}, {"code", "def main(args):\n    return {}\n"}}},
        {"POST", "/api/keys", {{"provider", "openai"}, {"key", "sk-test-0123"}}},
        {"PUT", "/api/connectors/telegram/config", {{"config", {{"bot_token", "4242:TG-x"}, {"chat_id", "1"}}}}},
        {"POST", "/api/plans", {{"title", "private"}, {"steps", json::array{{{"description", "one"}}}}}},
        {"POST", "/api/skills/import",
         {{"skill_data", {{"name", "greet"}, {"description", "says hello"}, {"steps", json::array{{{"action", "say"}}}}}}}},
    };
    for (const auto& w : writes) {
      auto answer = gateway.call(w[0].as_string(), w[1].as_string(), w[2]);
      EXPECT_EQ(answer.status, 200u) << w[1] << " " << answer.body;
    }
    EXPECT_EQ(gateway.stop(), std::optional<int>(0));
    // The log is written by its own thread: the line may come after the address.
    const std::string output = gateway.startup_output() + gateway.rest_of_output();
    // The message must name the folder and its old mode exactly, which only matches because the
    // mkdir above gave 0777.
    EXPECT_NE(output.find(state.string() + " was open to other users (mode 0777)"), std::string::npos) << output;
  }
  ::umask(old_umask);
  // Directories must end exactly at 0700; files only need no group or other bits, so 0600 or 0400
  // both pass.
  EXPECT_EQ(mode_of(state), 0700u);
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(state)) {
    ++seen;
    const mode_t mode = mode_of(entry.path());
    if (entry.is_directory()) EXPECT_EQ(mode, 0700u) << entry.path();
    else EXPECT_EQ(mode & 077, 0u) << entry.path() << " has mode " << std::oct << mode;
  }
  // Without this count, an empty or missing tree would pass the loop above vacuously.
  EXPECT_GT(seen, 8) << "the writes above made the folders and files checked";
}

// Makes one tool folder with a script and its metadata, with the folder at 0700 and the script at
// 0600; metadata.json keeps whatever the current umask gives.
void write_tool(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder / name);
  std::ofstream(folder / name / "tool.py") << "def main(args):\n    return {}\n";
  std::ofstream(folder / name / "metadata.json") << json::serialize(json::object{{"name", name}, {"description", "d"}});
  fs::permissions(folder / name, fs::perms(0700));
  fs::permissions(folder / name / "tool.py", fs::perms(0600));
}

TEST(PrivateHome, ToolsOthersCouldHaveWrittenAreNotLoaded) {
  TempFolder home("ostrel-e2e-planted");
  const fs::path tools = home.path() / ".ostrel" / "custom_tools";
  write_tool(tools, "mine");
  write_tool(tools, "open_script");
  // A script others could write, inside a private folder, must be refused.
  fs::permissions(tools / "open_script" / "tool.py", fs::perms(0666));
  write_tool(tools, "open_folder");
  // An open folder must be refused even though its script is 0600.
  fs::permissions(tools / "open_folder", fs::perms(0777));
  // Only root can chown to uid and gid 65534, so without root the planted tool never exists and
  // its check below passes trivially.
  const bool root = ::geteuid() == 0;
  if (root) {  // another user's tool, planted while the folder was open
    write_tool(tools, "planted");
    for (const auto& p : {tools / "planted", tools / "planted" / "tool.py", tools / "planted" / "metadata.json"})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  GatewayProcess gateway(home.path());
  auto listed = gateway.call("GET", "/api/tools");
  ASSERT_EQ(listed.status, 200u);
  const std::string text = json::serialize(listed.body);
  EXPECT_NE(text.find("\"custom_mine\""), std::string::npos) << text;
  // Names are searched with their quotes, so "custom_mine" cannot match a prefix of a longer name.
  for (const char* refused : {"custom_open_script", "custom_open_folder", "custom_planted"})
    EXPECT_EQ(text.find(std::string("\"") + refused + "\""), std::string::npos) << refused;
  EXPECT_EQ(gateway.stop(), std::optional<int>(0));
}

}  // namespace
