// The search-path lookup of the host platform.
#include "components/platform/platform.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::platform {
namespace {

TEST(Platform, FindsTheFirstExecutableOnTheSearchPath) {
  testing::TempFolder folder("platform");
  // Writes a one-line shell script and then sets its mode with chmod, so the mode is exactly the
  // one given whatever the umask would have allowed when the file was created.
  auto make = [&](const std::string& relative, mode_t mode) {
    auto path = folder.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  };
  make("a/tool", 0644);  // not executable: skipped
  auto second = make("b/tool", 0755);
  make("c/tool", 0755);
  std::filesystem::create_directories(folder.path() / "d/tool");  // a folder: skipped
  // The folders are searched in the order d, a, b, c. d/tool is a folder and a/tool lacks execute
  // bits, so b/tool is the first match, and the executable c/tool shows that the search stops
  // there.
  const std::string path = (folder.path() / "d").string() + ":" + (folder.path() / "a").string() + ":" +
                           (folder.path() / "b").string() + ":" + (folder.path() / "c").string();
  EXPECT_EQ(find_on_path("tool", path), second);
  EXPECT_EQ(find_on_path("missing", path), std::nullopt);
  // A full path is found even when the search path is empty.
  EXPECT_EQ(find_on_path(second.string(), ""), second);
  // An empty name finds nothing, even though the search path holds matching files.
  EXPECT_EQ(find_on_path("", path), std::nullopt);
}

TEST(Platform, TheHostKnowsItsName) {
  EXPECT_EQ(host_platform()->system(), "Linux");
  EXPECT_TRUE(host_platform()->which("sh").has_value());
}

}  // namespace
}  // namespace ostrel::platform
