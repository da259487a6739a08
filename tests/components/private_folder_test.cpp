// The gateway's own folder is made private at start, whatever it was and whatever the umask.
#include "components/files/private_folder.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace ostrel::files {
namespace {

namespace fs = std::filesystem;

// Masking with 07777 drops the file-type bits and keeps the permission bits along with setuid,
// setgid and sticky, so results compare directly with values like 0700.
mode_t mode_of(const fs::path& p) {
  struct stat facts {};
  EXPECT_EQ(::stat(p.c_str(), &facts), 0) << p;
  return facts.st_mode & 07777;
}

// Runs `fn` with a umask of 0, so nothing is private unless the code makes it so.
template <class Fn>
void with_open_umask(Fn fn) {
  // umask returns the previous mask, which is put back once fn returns.
  const mode_t old = ::umask(0);
  fn();
  ::umask(old);
}

TEST(StateFolder, MadePrivateWhateverItWas) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    // nullopt is expected when the folder was missing or already 0700.
    std::optional<mode_t> reported;  // the mode it had, when it was changed
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, std::nullopt},
      {"already private", [](const fs::path& d) { ::mkdir(d.c_str(), 0700); }, std::nullopt},
      {"open to everyone", [](const fs::path& d) { ::mkdir(d.c_str(), 0777); }, 0777},
      {"readable by group", [](const fs::path& d) { ::mkdir(d.c_str(), 0750); }, 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder home("ostrel-private");
    const fs::path dir = home.path() / ".ostrel";
    // The folders are prepared under the open umask too, so mkdir gives exactly 0777 or 0750
    // rather than a masked mode.
    with_open_umask([&] {
      c.prepare(dir);
      EXPECT_EQ(make_state_folder_private(dir), c.reported);
    });
    // Every case ends at 0700, including the missing one, which is therefore created.
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

TEST(StateFolder, RefusedWhenNotAFolderOrSomeoneElses) {
  testing::TempFolder home("ostrel-private");
  const fs::path dir = home.path() / ".ostrel";
  // A regular file at the folder's path must be refused, not replaced.
  std::ofstream(dir) << "a file";
  EXPECT_THROW(make_state_folder_private(dir), StateFolderError);
  fs::remove(dir);

  // Only root can chown to another user, so the rest of the test is skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ::mkdir(dir.c_str(), 0700);
  ::chmod(dir.c_str(), 0777);
  // The folder is left at 0777 and given to another uid, so the check at the end would catch a
  // call that changed its mode.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  try {
    make_state_folder_private(dir);
    ADD_FAILURE() << "a folder of another user was accepted";
  } catch (const StateFolderError& e) {
    // The error must name both the path and the reason.
    EXPECT_NE(std::string(e.what()).find(dir.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("another user"), std::string::npos) << e.what();
  }
  EXPECT_EQ(mode_of(dir), 0777u) << "someone else's folder is left as it is";
}

TEST(PrivateFolders, NewFoldersAre0700UnderAnOpenUmask) {
  testing::TempFolder home("ostrel-private");
  with_open_umask([&] { make_private_folders(home.path() / "a" / "b"); });
  EXPECT_EQ(mode_of(home.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(home.path() / "a" / "b"), 0700u);
}

// only_owner_can_write reads a hand-made stat record, so no file is needed. Group or other write
// bits make it false, as in 0620 (020) and 0602 (002), while read and execute bits do not.
TEST(OnlyOwnerCanWrite, TellsTheUsersOwnFilesFromOthers) {
  struct stat facts {};
  facts.st_uid = ::geteuid();
  for (const auto& [mode, trusted] : {std::pair{0600u, true}, {0644u, true}, {0755u, true}, {0620u, false},
                                      {0602u, false}, {0666u, false}}) {
    facts.st_mode = S_IFREG | mode;
    EXPECT_EQ(only_owner_can_write(facts), trusted) << std::oct << mode;
  }
  facts.st_mode = S_IFREG | 0600;
  // A file owned by another uid is rejected even at 0600.
  facts.st_uid = ::geteuid() + 1;
  EXPECT_FALSE(only_owner_can_write(facts));
}

}  // namespace
}  // namespace ostrel::files
