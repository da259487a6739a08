// Keep-alive with stand-in inhibitors on the search path: active only while the inhibitor holds,
// false when it dies or fails, and the child reaped when keep-alive is switched off.
#include "components/keep_alive/system_keep_alive.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::keep_alive {
namespace {

using namespace std::chrono_literals;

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
  // Runs the loop until `done` or a second has passed.
  template <class F>
  bool run_until(F done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      io_.run_for(10ms);
      io_.restart();
    }
    return done();
  }

  ostrel::testing::TempFolder folder_{"ostrel-keep-alive"};
  boost::asio::io_context io_;
  std::shared_ptr<ostrel::testing::FakePlatform> platform_ = std::make_shared<ostrel::testing::FakePlatform>();
};

// The stand-in runs the command it is given to hold the lock, as systemd-inhibit does.
constexpr char kInhibit[] = "for last; do :; done\nexec \"$last\"";

TEST_F(KeepAliveTest, HoldsSystemdInhibitUntilDisabledAndReapsIt) {
  stand_in("systemd-inhibit", kInhibit);
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  EXPECT_EQ(keep_alive.system(), "Linux");
  EXPECT_FALSE(keep_alive.active());

  keep_alive.enable();
  EXPECT_TRUE(keep_alive.active());  // confirmed before enable() returned
  EXPECT_EQ(read("args"), "--what=sleep:idle\n--who=Ostrel\n--why=Keep-alive is on\n--mode=block\ncat\n");
  const pid_t pid = stand_in_pid();
  EXPECT_EQ(::kill(pid, 0), 0);

  keep_alive.disable();
  EXPECT_FALSE(keep_alive.active());
  EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(KeepAliveTest, AnInhibitorThatDiesIsNoLongerActive) {
  stand_in("systemd-inhibit", kInhibit);
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  keep_alive.enable();
  ASSERT_TRUE(keep_alive.active());
  ::kill(stand_in_pid(), SIGTERM);
  EXPECT_TRUE(run_until([&] { return !keep_alive.active(); }));

  keep_alive.enable();  // switched on again, a new inhibitor holds
  EXPECT_TRUE(keep_alive.active());
}

TEST_F(KeepAliveTest, AnInhibitorThatCannotTakeTheLockLeavesItInactive) {
  stand_in("systemd-inhibit", "echo 'Failed to inhibit: Access denied' >&2\nexit 1");
  SystemKeepAlive keep_alive(io_.get_executor(), platform_);
  keep_alive.enable();
  EXPECT_FALSE(keep_alive.active());
  run_until([] { return false; });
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
  EXPECT_EQ(::kill(stand_in_pid(), 0), -1);  // released and reaped when the service goes away
}

}  // namespace
}  // namespace ostrel::keep_alive
