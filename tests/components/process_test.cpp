// Child processes: output, exit status, time limits, environment, input, detached starts, what a
// child leaves behind, and children that die with the process that started them.
#include "components/process/process.hpp"
#include "support/ended_process.hpp"
#include "support/temp_home.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ostrel::process {
namespace {

using namespace std::chrono_literals;

Outcome run_now(Command command) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, run(std::move(command)), boost::asio::use_future);
  io.run();
  return result.get();
}

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  auto outcome = run_now({.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"}});
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.out, "out");
  EXPECT_EQ(outcome.err, "err");
  EXPECT_FALSE(outcome.timed_out);
}

TEST(Process, KeepsOnlyTheLimitButDrainsEverything) {
  // 1 MiB on each stream would block a child whose pipes are not read.
  auto outcome = run_now({.argv = {"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"},
                          .output_limit = 10});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.size(), 10u);
  EXPECT_EQ(outcome.err.size(), 10u);
  EXPECT_TRUE(outcome.out_truncated);
  EXPECT_TRUE(outcome.err_truncated);
}

TEST(Process, TheTimeLimitKillsTheChildAndWhatItStarted) {
  const auto started = std::chrono::steady_clock::now();
  // The background sleep holds the output pipe too; killing only the child would leave us waiting.
  auto outcome = run_now({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = 300ms});
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Process, ARunEndsWithTheChildAndEndsWhatItLeftRunning) {
  const auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe and would hold it open for 75 s.
  auto outcome = run_now({.argv = {"sh", "-c", "sleep 75 & echo $!; echo done; exit 4"}, .timeout = 60s});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the run waited for what the child left behind";
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 4);
  const auto newline = outcome.out.find('\n');
  ASSERT_NE(newline, std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.substr(newline + 1), "done\n");
  EXPECT_TRUE(testing::ends_within(std::stoi(outcome.out.substr(0, newline)), 5s)) << "the background sleep lives on";
}

TEST(Process, RunsInTheFolderWithTheEnvironmentAndInputGiven) {
  testing::TempFolder folder("process");
  auto outcome = run_now({.argv = {"sh", "-c", "pwd; echo \"$ONLY\"; cat"},
                          .cwd = folder.path(),
                          .env = Environment{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}},
                          .input = "typed"});
  EXPECT_EQ(outcome.out, folder.path().string() + "\nthis\ntyped");
  EXPECT_FALSE(outcome.timed_out) << "the input must reach its end once written";
}

TEST(Process, AProgramThatIsNotThereCannotStart) {
  EXPECT_THROW(run_now({.argv = {"no-such-program-here"}}), StartError);
  EXPECT_THROW(start_detached({"no-such-program-here"}), StartError);
}

TEST(Process, ADetachedProgramRunsInItsOwnSessionAndLeavesNoZombie) {
  testing::TempFolder folder("detached");
  const auto marker = folder.path() / "session";
  const int pid = start_detached({"sh", "-c", "ps -o sid= -p $$ > '" + marker.string() + "'"});
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(::kill(pid, 0), 0) << "the finished child is still there (a zombie)";
  std::ifstream in(marker);
  int session = 0;
  in >> session;
  EXPECT_EQ(session, pid) << "the child leads a session of its own";
}

// A gateway that is killed takes its children with it: a child started by a short-lived process
// through the runner dies when that process dies. The test collects the orphan (as a subreaper)
// to see what ended it.
TEST(Process, AChildDiesWithTheProcessThatStartedIt) {
  testing::TempFolder folder("parent-death");
  const auto marker = folder.path() / "pid";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    boost::asio::io_context io;
    const std::string script = "echo $$ > '" + marker.string() + ".new' && mv '" + marker.string() + ".new' '" +
                               marker.string() + "' && exec sleep 30";
    boost::asio::co_spawn(io, run({.argv = {"sh", "-c", script}}), boost::asio::detached);
    io.run();
    ::_exit(0);
  }
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  pid_t child = 0;
  std::ifstream(marker) >> child;
  ASSERT_GT(child, 0) << "the child did not start";

  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  int status = 0;
  pid_t collected = 0;
  for (int i = 0; i < 500 && collected == 0; ++i) {
    collected = ::waitpid(child, &status, WNOHANG);
    if (collected == 0) std::this_thread::sleep_for(10ms);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (collected == 0) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
  ASSERT_EQ(collected, child) << "the child outlived the process that started it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace ostrel::process
