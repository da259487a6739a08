// Starts the built ostrel-gateway with a fresh HOME on port 0 and talks to it over loopback.
#include "e2e/gateway_process.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using ostrel::testing::GatewayProcess;
using ostrel::testing::RawConnection;
using ostrel::testing::request_text;
using ostrel::testing::TempFolder;

TEST(Gateway, ServesTheApiBehindItsGuardAndStopsOnSigterm) {
  TempFolder home("ostrel-e2e");
  GatewayProcess gateway(home.path());
  const std::string& line = gateway.first_line();
  EXPECT_NE(line.find(gateway.token_file().string()), std::string::npos) << line;
  const auto port = gateway.port();
  const std::string& token = gateway.token();
  ASSERT_EQ(token.size(), 64u);
  const std::string auth = "Authorization: Bearer " + token + "\r\n";

  struct Case {
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {request_text("GET", "/api/status"), 401},
      {request_text("GET", "/api/status", auth), 200},
      {"GET /api/status HTTP/1.1\r\nHost: evil.example\r\n" + auth + "\r\n", 403},
      {request_text("GET", "/api/status", auth + "Origin: http://evil.example\r\n"), 403},
      {request_text("GET", "/openapi.json"), 200},
  };
  for (const auto& c : cases) {
    RawConnection conn(port);
    conn.send(c.request);
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->result_int(), c.status) << c.request;
    EXPECT_TRUE(boost::json::parse(r->body()).is_object()) << r->body();
  }

  RawConnection conn(port);
  conn.send(request_text("GET", "/openapi.json"));
  auto doc = conn.read_response();
  ASSERT_TRUE(doc);
  EXPECT_TRUE(boost::json::parse(doc->body()).at("openapi").as_string().starts_with("3.1"));
  EXPECT_EQ(gateway.stop(), std::optional<int>(0));
}

// What a program printed on its standard error and its exit status, when it ends within 10 s.
struct Ended {
  std::string error_output;
  std::optional<int> status;
};

Ended run_gateway(const std::filesystem::path& home) {
  const std::string binary = (std::filesystem::path(std::getenv("OSTREL_BUILD_DIR")) / "ostrel-gateway").string();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  Ended ended;
  char buffer[4096];
  for (pollfd p{fds[0], POLLIN, 0}; ::poll(&p, 1, 10'000) > 0;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    ended.error_output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  for (int i = 0; i < 100 && !ended.status; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended.status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return ended;
}

// Two gateways on one home would share its token, databases and scheduler: the second refuses
// to start and names the first. When the first has gone, the lock goes with it.
TEST(Gateway, ASecondGatewayOnTheSameHomeRefusesNamingTheFirst) {
  TempFolder home("ostrel-e2e-lock");
  {
    GatewayProcess first(home.path());
    const Ended second = run_gateway(home.path());
    EXPECT_EQ(second.status, std::optional<int>(1));
    EXPECT_NE(second.error_output.find("another gateway already runs on this home folder"), std::string::npos)
        << second.error_output;
    EXPECT_NE(second.error_output.find("http://127.0.0.1:" + std::to_string(first.port())), std::string::npos)
        << second.error_output;
    EXPECT_EQ(first.call("GET", "/api/status").status, 200u) << "the first one serves on";
  }  // killed: the kernel lets go of its lock
  GatewayProcess again(home.path());
  EXPECT_EQ(again.call("GET", "/api/status").status, 200u);
  EXPECT_EQ(again.stop(), std::optional<int>(0));
}

// SIGHUP (a terminal closing) stops the gateway as SIGTERM does: cleanly, and the log says which.
TEST(Gateway, StopsCleanlyOnSighupAndNamesTheSignal) {
  TempFolder home("ostrel-e2e");
  GatewayProcess gateway(home.path());
  EXPECT_EQ(gateway.call("GET", "/api/status").status, 200u);
  gateway.signal(SIGHUP);
  EXPECT_EQ(gateway.wait_exit(std::chrono::seconds(10)), std::optional<int>(0));
  EXPECT_NE(gateway.rest_of_output().find("SIGHUP received; stopping"), std::string::npos);
}

// Its output on a pipe nobody reads (a launcher that never reads it): far more log than the pipe
// holds, and the gateway still answers.
TEST(Gateway, AnswersWhileNobodyReadsItsLog) {
  TempFolder home("ostrel-e2e");
  GatewayProcess gateway(home.path(), {"--log-level", "trace"});
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(gateway.call("GET", "/api/status?n=" + std::to_string(i)).status, 200u) << i;
  EXPECT_GT(gateway.rest_of_output().size(), 64u << 10);  // more log than the pipe held
}

}  // namespace
