// Keep-alive with stand-in inhibitors on the search path: active only while the inhibitor holds,
// false when it dies or fails, its command ending with it, the child reaped when keep-alive is
// switched off, and nothing ever waiting on the loop, however many switches come at once.
#include "components/keep_alive/system_keep_alive.hpp"
#include "support/ended_process.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::keep_alive {
namespace {

using namespace std::chrono_literals;

// The stand-in runs the command it is given to hold the lock as its own child, as systemd-inhibit
// does, and notes each command's pid in "commands" (%F is the test's folder).
constexpr char kInhibitTemplate[] = "for last; do :; done\nexec 3<&0\n\"$last\" <&3 3<&- &\necho $! >> '%F/commands'\nwait";

class KeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }  // as the gateway does

  // A stand-in program: writes its pid and arguments next to itself, then runs `body`.
  void stand_in(const std::string& name, const std::string& body) {
    auto path = folder_.path() / name;
    std::ofstream(path) << "#!/bin/sh\necho $$ > '" << (folder_.path() / "pid").string() << "'\nprintf '%s\\n' \"$@\" > '"
                        << (folder_.path() / "args").string() << "'\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    platform_->programs[name] = path;
  }
  std::string read(const std::string& file) {
    std::ifstream in(folder_.path() / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  pid_t stand_in_pid() { return std::stoi(read("pid")); }
  // The stand-in systemd-inhibit's body, with its notes kept in this test's folder.
  std::string inhibit() {
    std::string body = kInhibitTemplate;
    body.replace(body.find("%F"), 2, folder_.path().string());
    return body;
  }
  std::vector<pid_t> pids(const std::string& file) {
    std::vector<pid_t> all;
    std::istringstream in(read(file));
    for (pid_t pid = 0; in >> pid;) all.push_back(pid);
    return all;
  }
  // Runs the loop until `done` or `limit` has passed.
  template <class F>
  bool run_until(F done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io_.run_for(10ms);
      io_.restart();
    }
    return done();
  }

  ostrel::testing::TempFolder folder_{"ostrel-keep-alive"};
  boost::asio::io_context io_;
  std::shared_ptr<ostrel::testing::FakePlatform> platform_ = std::make_shared<ostrel::testing::FakePlatform>();
};

TEST_F(KeepAliveTest, HoldsSystemdInhibitUntilDisabledAndReapsIt) {
  stand_in("systemd-inhibit", "sleep 0.3\n" + inhibit());  // confirms its hold a moment later
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  EXPECT_EQ(keep_alive.system(), "Linux");
  EXPECT_FALSE(keep_alive.active());

  keep_alive.enable();  // returns at once, before the inhibitor confirms
  EXPECT_FALSE(keep_alive.active());
  ASSERT_TRUE(run_until([&] { return keep_alive.active(); })) << "the confirmation never made it active";
  EXPECT_EQ(read("args"), "--what=sleep:idle\n--who=Ostrel\n--why=Keep-alive is on\n--mode=block\ncat\n");
  const pid_t pid = stand_in_pid();
  EXPECT_EQ(::kill(pid, 0), 0);

  keep_alive.disable();
  EXPECT_FALSE(keep_alive.active());
  // Gone and reaped on the loop: not even a zombie is left, and its command has ended too.
  EXPECT_TRUE(run_until([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }));
  for (pid_t command : pids("commands")) EXPECT_TRUE(testing::ends_within(command, 5s));
}

TEST_F(KeepAliveTest, AnInhibitorThatDiesIsNoLongerActiveAndItsCommandEndsWithIt) {
  stand_in("systemd-inhibit", inhibit());
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  keep_alive.enable();
  ASSERT_TRUE(run_until([&] { return keep_alive.active(); }));
  ::kill(stand_in_pid(), SIGKILL);
  EXPECT_TRUE(run_until([&] { return !keep_alive.active(); }));
  ASSERT_EQ(pids("commands").size(), 1u);
  EXPECT_TRUE(testing::ends_within(pids("commands").front(), 5s)) << "the inhibitor's cat lives on";

  keep_alive.enable();  // switched on again, a new inhibitor holds
  EXPECT_TRUE(run_until([&] { return keep_alive.active(); }));
}

TEST_F(KeepAliveTest, AnInhibitorThatIgnoresTheStopIsKilledAndReapedWithoutWaitingOnTheLoop) {
  // Ignores SIGTERM, and lives on after its command has seen the end of its input.
  stand_in("systemd-inhibit", "trap '' TERM\n" + inhibit() + "\nexec sleep 30");
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  keep_alive.enable();
  ASSERT_TRUE(run_until([&] { return keep_alive.active(); }));
  const pid_t pid = stand_in_pid();
  const auto started = std::chrono::steady_clock::now();
  keep_alive.disable();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "disable() waited for the child";
  EXPECT_TRUE(run_until([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }));
}

// Browser tabs and scripts switching keep-alive at once: every switch returns at once, a timer on
// the loop keeps firing meanwhile, the last switch decides, and no inhibitor or command is left.
TEST_F(KeepAliveTest, ManySwitchesAtOnceNeverHoldTheLoop) {
  stand_in("systemd-inhibit", "echo $$ >> '" + (folder_.path() / "inhibitors").string() + "'\n" + inhibit());
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  namespace asio = boost::asio;

  auto longest_gap = std::chrono::steady_clock::duration::zero();
  bool switching = true;
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    asio::steady_timer tick(io_);
    auto last = std::chrono::steady_clock::now();
    while (switching) {
      tick.expires_after(5ms);
      co_await tick.async_wait(asio::use_awaitable);
      const auto now = std::chrono::steady_clock::now();
      longest_gap = std::max(longest_gap, now - last);
      last = now;
    }
  }, asio::detached);
  int clients_left = 12;
  for (int client = 0; client < 12; ++client) {
    asio::co_spawn(io_, [&, client]() -> asio::awaitable<void> {
      std::minstd_rand pause(client);
      asio::steady_timer wait(io_);
      for (int round = 0; round < 10; ++round) {
        if ((client + round) % 2 == 0) keep_alive.enable();
        else keep_alive.disable();
        wait.expires_after(std::chrono::milliseconds(pause() % 20));
        co_await wait.async_wait(asio::use_awaitable);
      }
      --clients_left;
    }, asio::detached);
  }
  ASSERT_TRUE(run_until([&] { return clients_left == 0; }, 60s)) << "the switches never finished";
  keep_alive.enable();
  EXPECT_TRUE(run_until([&] { return keep_alive.active(); })) << "the last switch on does not hold";
  switching = false;
  EXPECT_LT(longest_gap, 1s) << "the loop was held";

  keep_alive.disable();
  const auto inhibitors = pids("inhibitors");
  EXPECT_GE(inhibitors.size(), 2u);
  EXPECT_TRUE(run_until([&] {
    return std::all_of(inhibitors.begin(), inhibitors.end(), [](pid_t p) { return ::kill(p, 0) == -1; });
  })) << "an inhibitor was never reaped";
  for (pid_t command : pids("commands")) EXPECT_TRUE(testing::ends_within(command, 5s)) << command;
}

TEST_F(KeepAliveTest, AnInhibitorThatCannotTakeTheLockLeavesItInactive) {
  stand_in("systemd-inhibit", "echo 'Failed to inhibit: Access denied' >&2\nexit 1");
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  keep_alive.enable();
  EXPECT_FALSE(keep_alive.active());
  run_until([] { return false; }, 300ms);
  EXPECT_FALSE(keep_alive.active());
}

TEST_F(KeepAliveTest, WithoutAnInhibitorEnableLeavesItInactive) {
  for (std::string system : {"Linux", "Darwin", "Windows", "FreeBSD"}) {
    platform_->system_name = system;
    SystemKeepAlive keep_alive(io_.get_executor(), platform_);
    keep_alive.enable();
    EXPECT_FALSE(keep_alive.active()) << system;
    EXPECT_EQ(keep_alive.system(), system);
  }
}

TEST_F(KeepAliveTest, OnMacOsHoldsCaffeinateForTheGatewaysLifetime) {
  platform_->system_name = "Darwin";
  stand_in("caffeinate", "exec sleep 30");
  {
    SystemKeepAlive keep_alive(io_.get_executor(), platform_);
    keep_alive.enable();
    ASSERT_TRUE(run_until([&] { return !read("args").empty(); }));
    EXPECT_TRUE(keep_alive.active());
    EXPECT_EQ(read("args"), "-i\n-w\n" + std::to_string(::getpid()) + "\n");
  }
  // Released when the service goes away, and reaped on the loop.
  EXPECT_TRUE(run_until([&] { return ::kill(stand_in_pid(), 0) == -1; }));
}

}  // namespace
}  // namespace ostrel::keep_alive
