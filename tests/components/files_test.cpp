// Files written whole: a text larger than its reader takes is refused before anything is written,
// and the temporary files of writes cut short are removed by their exact names only.
#include "components/files/atomic_write.hpp"
#include "components/files/leftover_temporaries.hpp"
#include "components/files/private_file.hpp"
#include "base/safe_read.hpp"
#include "base/stored_size.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::files {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoredSize, ATextLargerThanItsReaderTakesIsRefusedBeforeAnythingIsWritten) {
  ostrel::testing::TempFolder folder("ostrel-files");
  const fs::path file = folder.path() / "tool.py";
  write_atomically(file, "old", 0644, 10);
  try {
    write_atomically(file, std::string(11, 'x'), 0644, 10);
    FAIL() << "an 11-byte text was stored under a 10-byte cap";
  } catch (const base::TooLargeToStore& e) {
    EXPECT_STREQ(e.what(), "tool.py is too large to store: 11 bytes, at most 10 bytes");
  }
  EXPECT_EQ(ostrel::testing::contents_of(file), "old");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tool.py"});

  // A private file (settings, keys) is held to the cap its readers use; its folder is not even made.
  const fs::path settings = folder.path() / "home" / "config.json";
  EXPECT_THROW(write_atomically(settings, std::string(base::kSettingsFileCap + 1, ' ')), base::TooLargeToStore);
  EXPECT_FALSE(fs::exists(settings.parent_path()));
  write_atomically(settings, std::string(base::kSettingsFileCap, ' '));
  EXPECT_EQ(fs::file_size(settings), base::kSettingsFileCap);
}

TEST(LeftoverTemporaries, OnlyTheWritersOwnTemporaryFilesAreRemoved) {
  ostrel::testing::TempFolder home("ostrel-files");
  const fs::path own = home.path() / ".ostrel";
  fs::create_directories(own / "custom_tools" / "weather" / "deeper");
  auto make = [](const fs::path& file) { std::ofstream(file) << "{\"openai\": \"sk-old\"}"; };
  const std::vector<fs::path> leftovers = {own / ".secrets.json.tmp-Ab3xYz", own / ".config.json.tmp-000000",
                                           own / "custom_tools" / "weather" / ".tool.py.tmp-q1W2e3"};
  for (const auto& file : leftovers) make(file);
  const std::vector<fs::path> kept = {
      own / "secrets.json",
      own / "config.json.bad-20250301T140509Z",  // set aside for the user, never removed
      own / ".config.json.tmp-abc",              // not six characters
      own / ".config.json.tmp-abc-de",           // not letters and digits
      own / "config.json.tmp-abcdef",            // no leading dot
      own / "..tmp-abcdef",                      // no file name before the mark
      own / "custom_tools" / "weather" / "deeper" / ".tool.py.tmp-abcdef",  // deeper than asked
  };
  for (const auto& file : kept) make(file);
  fs::create_directory(own / ".cache.tmp-abcdef");                      // a folder of that name
  fs::create_symlink(own / "secrets.json", own / ".link.json.tmp-abcdef");  // a link of that name

  EXPECT_EQ(remove_leftover_temporaries(own).size(), 2u);
  EXPECT_EQ(remove_leftover_temporaries(own / "custom_tools", 1).size(), 1u);
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_directory(own / ".cache.tmp-abcdef"));
  EXPECT_TRUE(fs::is_symlink(own / ".link.json.tmp-abcdef"));
  EXPECT_TRUE(remove_leftover_temporaries(home.path() / "missing").empty());
}

}  // namespace
}  // namespace ostrel::files
