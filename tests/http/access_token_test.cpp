/*
 * Tests load_or_create_access_token. On the first call it creates a 64-digit lowercase hex token,
 * in a 0600 file inside a 0700 folder, and marks the result as created. Later calls return the
 * same value. Any file that is not a private regular file holding such a token is refused with an
 * AccessTokenError that names the path. Each test runs in a fresh folder from mkdtemp, removed in
 * TearDown.
 */
#include "http/access_token.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::http {
namespace {

namespace fs = std::filesystem;

class AccessTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-token-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path token_file() const { return home_ / ".ostrel" / "gateway-token"; }
  // lstat reports a symbolic link's own mode, not its target's. The 07777 mask drops the file type
  // bits.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path home_;
};

TEST_F(AccessTokenTest, CreatedPrivateOnceThenReused) {
  ::umask(0);  // even with a permissive umask the file is private
  AccessToken first = load_or_create_access_token(token_file());
  ::umask(022);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.value.size(), 64u);
  EXPECT_EQ(first.value.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode_of(token_file()), 0600u);
  EXPECT_EQ(mode_of(token_file().parent_path()), 0700u);
  // No temporary file is left beside it.
  std::vector<fs::path> entries(fs::directory_iterator(token_file().parent_path()), fs::directory_iterator{});
  EXPECT_EQ(entries, std::vector<fs::path>{token_file()});

  // A second call must read the existing file rather than make a new token.
  AccessToken again = load_or_create_access_token(token_file());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.value, first.value);
}

struct BadTokenFile {
  std::string name;
  std::function<void(const fs::path&)> make;
};

// Each parameter builds one bad file at token_file() before the load is tried.
class RefusedTokenFile : public AccessTokenTest, public ::testing::WithParamInterface<BadTokenFile> {};

TEST_P(RefusedTokenFile, IsNotUsed) {
  // The .ostrel folder is created first so that make can write the file or its sibling.
  fs::create_directories(token_file().parent_path());
  GetParam().make(token_file());
  // Refused at once (a pipe is never opened to be read), with a message naming the file.
  try {
    load_or_create_access_token(token_file());
    // Reaching this line means the call returned instead of throwing.
    ADD_FAILURE() << "a token was taken from it";
  } catch (const AccessTokenError& e) {
    EXPECT_NE(std::string(e.what()).find(token_file().string()), std::string::npos) << e.what();
  }
}

void write_file(const fs::path& p, const std::string& text, fs::perms perms) {
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// kGood with mode 0600 is a valid token file. Each case changes one thing: the mode, the length,
// the content or the file type.
const std::string kGood = std::string(64, 'a') + "\n";

// The last lambda names each instantiated test after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTokenFile,
    ::testing::Values(
        BadTokenFile{"group_readable", [](const fs::path& p) { write_file(p, kGood, fs::perms(0640)); }},
        BadTokenFile{"world_readable", [](const fs::path& p) { write_file(p, kGood, fs::perms(0604)); }},
        BadTokenFile{"too_short", [](const fs::path& p) { write_file(p, "abc\n", fs::perms(0600)); }},
        BadTokenFile{"not_a_token", [](const fs::path& p) { write_file(p, std::string(64, 'a') + ";x\n", fs::perms(0600)); }},
        BadTokenFile{"symbolic_link", [](const fs::path& p) {
                       // The link's target is itself a good private token, so only the link makes
                       // the case a refusal.
                       write_file(p.parent_path() / "elsewhere", kGood, fs::perms(0600));
                       fs::create_symlink(p.parent_path() / "elsewhere", p);
                     }},
        BadTokenFile{"folder", [](const fs::path& p) { fs::create_directory(p); }},
        BadTokenFile{"named_pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::http
