// The reader of files under the home folder, over the kinds of thing that may stand where a file
// is expected: each gives its own outcome at once, never a wait on a pipe nor an endless read.
#include "base/safe_read.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Runs the read on a thread of its own, so a reader that waits fails the test instead of hanging it.
std::optional<base::FileRead> read_promptly(const fs::path& file, ReadOptions options) {
  auto done = std::make_shared<std::promise<base::FileRead>>();
  auto result = done->get_future();
  std::thread([done, file, options] { done->set_value(base::read_regular_file(file, options)); }).detach();
  if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(SafeRead, EachKindOfFileGivesItsOutcomeAtOnce) {
  ostrel::testing::TempFolder dir("ostrel-safe-read");
  const fs::path d = dir.path();
  write(d / "settings.json", R"({"a": 1})");
  write(d / "exact", std::string(1024, 'x'));
  write(d / "big", std::string(1025, 'x'));
  write(d / "empty", "");
  fs::create_directory(d / "folder");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  // A pipe a writer holds open: opening it to read would succeed and reading would wait.
  ASSERT_EQ(::mkfifo((d / "held-pipe").c_str(), 0600), 0);
  const int writer = ::open((d / "held-pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  fs::create_symlink("/dev/zero", d / "zero-link");
  fs::create_symlink(d / "pipe", d / "pipe-link");
  fs::create_symlink(d / "settings.json", d / "file-link");
  fs::create_symlink(d / "nowhere", d / "dangling-link");
  fs::create_symlink(d / "loop-b", d / "loop-a");
  fs::create_symlink(d / "loop-a", d / "loop-b");

  const std::uint64_t cap = 1024;
  struct Case {
    const char* name;
    bool follow_links;
    ReadOutcome outcome;
    std::string bytes;
  } cases[] = {
      {"settings.json", true, ReadOutcome::ok, R"({"a": 1})"},
      {"exact", true, ReadOutcome::ok, std::string(1024, 'x')},
      {"empty", true, ReadOutcome::ok, ""},
      {"big", true, ReadOutcome::too_large, ""},
      {"absent", true, ReadOutcome::missing, ""},
      {"folder/absent", true, ReadOutcome::missing, ""},
      {"settings.json/below-a-file", true, ReadOutcome::missing, ""},
      {"folder", true, ReadOutcome::not_regular, ""},
      {"pipe", true, ReadOutcome::not_regular, ""},
      {"held-pipe", true, ReadOutcome::not_regular, ""},
      {"zero-link", true, ReadOutcome::not_regular, ""},
      {"pipe-link", true, ReadOutcome::not_regular, ""},
      {"file-link", true, ReadOutcome::ok, R"({"a": 1})"},
      {"file-link", false, ReadOutcome::not_regular, ""},  // where links are refused
      {"dangling-link", true, ReadOutcome::missing, ""},
      {"loop-a", true, ReadOutcome::io_error, ""},
  };
  for (const Case& c : cases) {
    auto read = read_promptly(d / c.name, {.max_bytes = cap, .follow_links = c.follow_links});
    ASSERT_TRUE(read) << c.name << " was still being read after 2 s";
    EXPECT_EQ(read->outcome, c.outcome) << c.name << ": " << read->code().message();
    EXPECT_EQ(read->bytes, c.bytes) << c.name;
    EXPECT_EQ(read->ok(), !read->code()) << c.name;
  }
  ::close(writer);

  // The facts are those of the file read, so callers can compare it with the files never served.
  auto read = base::read_regular_file(d / "file-link", {.max_bytes = cap});
  struct stat target {};
  ASSERT_EQ(::stat((d / "settings.json").c_str(), &target), 0);
  EXPECT_EQ(read.facts.st_ino, target.st_ino);
  EXPECT_EQ(read.facts.st_dev, target.st_dev);

  // Error texts name the file and the reason, never the content.
  EXPECT_EQ(std::string(read_regular_file(d / "pipe", {}).failure(d / "pipe").what()),
            "cannot read " + (d / "pipe").string() + ": not a regular file");
  EXPECT_EQ(std::string(read_regular_file(d / "big", {.max_bytes = cap}).failure(d / "big").what()),
            "cannot read " + (d / "big").string() + ": larger than allowed for this file");
}

}  // namespace
}  // namespace ostrel::base
