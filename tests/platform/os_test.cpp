#include "platform/home_folder.hpp"
#include "platform/random_bytes.hpp"
#include "platform/run_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel::platform {
namespace {

TEST(RandomBytes, FillEveryByteAndDifferEachTime) {
  // Two draws of 4 KiB that agree, or a draw with a run of zeros as long as a token, would mean
  // the buffer was not (wholly) filled.
  std::vector<unsigned char> a(4096, 0), b(4096, 0);
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
  const std::array<unsigned char, 32> zeros{};
  EXPECT_EQ(std::search(a.begin(), a.end(), zeros.begin(), zeros.end()), a.end());
  EXPECT_EQ(std::search(b.begin(), b.end(), zeros.begin(), zeros.end()), b.end());
}

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
void set_variable(const char* name, const char* value) { _putenv_s(name, value); }
// Prints "hi there" and a line of 64 "x", then exits with 3.
const std::vector<std::string> kPrintAndFail{"cmd", "/c", "echo hi there& echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx& exit 3"};
const std::vector<std::string> kSleepLong{};  // Wine has no dependable program that only waits
#else
constexpr const char* kHomeVariable = "HOME";
void set_variable(const char* name, const char* value) { ::setenv(name, value, 1); }
const std::vector<std::string> kPrintAndFail{"sh", "-c", "echo 'hi there'; printf 'x%.0s' $(seq 64); exit 3"};
// A child that keeps the pipe open in a grandchild too: the time limit must end both.
const std::vector<std::string> kSleepLong{"sh", "-c", "sleep 30 & echo started; wait"};
#endif

TEST(RunCapture, ReadsWhatItPrintsUpToTheLimitAndItsExitCode) {
  CapturedRun run = run_capture(kPrintAndFail, std::chrono::seconds(20), 1 << 20);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(run.output.starts_with("hi there")) << run.output;
  EXPECT_NE(run.output.find(std::string(64, 'x')), std::string::npos) << run.output;

  run = run_capture(kPrintAndFail, std::chrono::seconds(20), 5);  // the rest is read and dropped
  EXPECT_EQ(run.output, "hi th");
  EXPECT_EQ(run.exit_code, 3);

  EXPECT_THROW(run_capture({"no-such-program-anywhere"}, std::chrono::seconds(5), 100), std::system_error);
}

TEST(RunCapture, EndsAProgramAtItsTimeLimit) {
  if (kSleepLong.empty()) GTEST_SKIP() << "no waiting program on this platform's test host";
  const auto start = std::chrono::steady_clock::now();
  const CapturedRun run = run_capture(kSleepLong, std::chrono::milliseconds(300), 1 << 10);
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exit_code);
  EXPECT_EQ(run.output, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HomeFolder, IsTheUsersVariableWhenSetElseTheAccountsFolder) {
  const char* before = std::getenv(kHomeVariable);
  const std::string saved = before ? before : "";
  set_variable(kHomeVariable, "");
  const std::filesystem::path account = home_folder();  // the system's own lookup
  EXPECT_FALSE(account.empty());
  set_variable(kHomeVariable, "/tmp/somewhere-else");
  EXPECT_EQ(home_folder(), std::filesystem::path("/tmp/somewhere-else"));
  set_variable(kHomeVariable, saved.c_str());
}

}  // namespace
}  // namespace ostrel::platform
