// The restart replaces the process and hands it the listening socket, and nothing else.
#include "update/restart.hpp"
#include "support/temp_home.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates a close-on-exec TCP socket bound to loopback and listening with backlog 8. The zeroed
// address leaves the port at 0, so the kernel picks a free one. Short-circuit order means bind is
// tried only on a valid descriptor, and any failing step throws.
int loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
    throw std::runtime_error("cannot listen on loopback");
  return fd;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Forks so that only the child's image is replaced by the shell. The parent waits for it and then
// checks what the shell wrote to the report file.
TEST(Restart, OnlyTheListeningSocketAndTheHomeLockCrossIntoTheNewProgram) {
  ostrel::testing::TempFolder folder{"restart"};
  const fs::path report = folder.path() / "report";
  const int listener = loopback_listener();
  // The inode is recorded so that the shell's readlink output "socket:[inode]" proves the same
  // socket arrived, not just the same descriptor number.
  struct stat socket_stat {};
  ASSERT_EQ(::fstat(listener, &socket_stat), 0);

  // The new program is a shell that reports what it got: the variable, what the descriptor it
  // names is, and whether a descriptor the old image had open without close-on-exec survived.
  const std::string script =
      "{ echo \"$OSTREL_LISTEN_FD\"; readlink /proc/$$/fd/$OSTREL_LISTEN_FD; "
      "echo \"$OSTREL_LOCK_FD\"; readlink /proc/$$/fd/$OSTREL_LOCK_FD; "
      "if [ -e /proc/$$/fd/$1 ]; then echo stray-open; else echo stray-closed; fi; } > '" +
      report.string() + "'";
  const fs::path lock_file = folder.path() / "gateway.lock";
  // Opened with O_CLOEXEC, so the lock can only reach the shell if the restart clears that flag
  // before exec.
  const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened without O_CLOEXEC, and its number becomes $1 in the script. The expected
    // "stray-closed" therefore shows the restart closes descriptors it was not told to hand over.
    const int stray = ::open("/dev/null", O_RDONLY);
    ::setenv(kListenerVariable, "999", 1);  // an earlier value is replaced, not repeated
    Installation installation;
    installation.executable = "/bin/sh";
    installation.arguments = {"sh", "-c", script, "sh", std::to_string(stray)};
    installation.listener = listener;
    installation.home_lock = lock;
    boost::asio::io_context io;
    // A zero delay lets io.run execute the restart at once. The failure callback exits with 3. If
    // run returns without any exec, the next line exits with 4. Only a successful exec of the
    // script yields 0.
    schedule_restart(io.get_executor(), installation, spdlog::default_logger(), [] { ::_exit(3); }, 0ms);
    io.run();
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the exec failed; 4: it never ran";
  // The expected report has five lines: the listener number, its socket link, the lock number, the
  // lock file path, and the stray result.
  EXPECT_EQ(read_text(report), std::to_string(listener) + "\nsocket:[" + std::to_string(socket_stat.st_ino) + "]\n" +
                                   std::to_string(lock) + "\n" + lock_file.string() + "\nstray-closed\n");
  ::close(listener);
  ::close(lock);
}

TEST(Restart, AFailedReplacementKeepsTheSocketToItselfAndSaysSo) {
  const int listener = loopback_listener();
  Installation installation;
  installation.executable = "/nonexistent/ostrel-gateway";
  installation.arguments = {"ostrel-gateway"};
  installation.listener = listener;
  bool failed = false;
  boost::asio::io_context io;
  schedule_restart(io.get_executor(), installation, spdlog::default_logger(), [&] { failed = true; }, 0ms);
  io.run();
  EXPECT_TRUE(failed);
  // After a failed exec, the listener must be back to close-on-exec and the variable must be
  // unset, leaving the process as it was.
  EXPECT_NE(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0) << "no child may inherit it";
  EXPECT_EQ(std::getenv(kListenerVariable), nullptr);
  ::close(listener);
}

// Only whole decimal strings are taken, such as 7 or 12345. The value 2, negatives, trailing or
// leading characters, empty and unset all give nothing.
TEST(Restart, TheHandedOverDescriptorIsReadOnceAndOnlyWhenItIsOne) {
  struct Case {
    const char* value;
    std::optional<int> taken;
  } cases[] = {{"7", 7}, {"12345", 12345}, {"2", std::nullopt}, {"-1", std::nullopt},
               {"7x", std::nullopt}, {"", std::nullopt}, {" 7", std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& c : cases) {
    if (c.value) ::setenv(kListenerVariable, c.value, 1);
    else ::unsetenv(kListenerVariable);
    EXPECT_EQ(take_handed_over_listener(), c.taken) << (c.value ? c.value : "unset");
    // Every call removes the variable, whether or not its value was accepted.
    EXPECT_EQ(std::getenv(kListenerVariable), nullptr) << "removed, so no child inherits it";
  }
}

}  // namespace
}  // namespace ostrel::update
