// The log sink whose callers never wait: a pipe nobody reads costs lines, counted, never the
// caller's time; a warning repeated word for word is written once per window with its count.
#include "components/logging/queued_sink.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ostrel::logging::QueuedSink;
using ostrel::logging::QueuedSinkOptions;

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  // Reads what comes until `wanted` is in it or a few seconds pass.
  std::string read_until(std::string_view wanted) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{read_end, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(read_end, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
};

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(QueuedSink, APipeNobodyReadsCostsCountedLinesNeverTheCaller) {
  Pipe pipe;
  auto sink = std::make_shared<QueuedSink>(pipe.write_end, QueuedSinkOptions{.queue_bytes = 64u << 10});
  spdlog::logger log("test", sink);
  // 1 MB of log: far more than the pipe (64 KiB) and the queue hold. A caller that waited for
  // the output would never get past this loop.
  const std::string filler(200, 'x');
  for (int i = 0; i < 5000; ++i) log.info("line {} {}", i, filler);
  const std::uint64_t dropped = sink->dropped();
  EXPECT_GT(dropped, 0u);

  // Once the output is read, the lines kept come out with the counts of those dropped (one
  // notice, or more when the writer got room while the caller was still logging), then what
  // follows.
  const std::regex notice(R"((\d+) log lines dropped)");
  std::string out;
  std::uint64_t reported = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       reported < dropped && std::chrono::steady_clock::now() < deadline;) {
    const std::string more = pipe.read_until("log lines dropped");
    for (std::sregex_iterator it(more.begin(), more.end(), notice), end; it != end; ++it) reported += std::stoull((*it)[1]);
    out += more;
  }
  EXPECT_EQ(reported, dropped) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_NE(out.find("line 0 "), std::string::npos);
  log.info("after the reader came");  // the queue has room again
  EXPECT_NE(pipe.read_until("after the reader came").find("after the reader came"), std::string::npos);
}

TEST(QueuedSink, ARepeatedWarningIsWrittenOncePerWindowWithItsCount) {
  Pipe pipe;
  auto sink = std::make_shared<QueuedSink>(pipe.write_end, QueuedSinkOptions{.repeat_window = 200ms});
  spdlog::logger log("test", sink);
  for (int i = 0; i < 50; ++i) log.warn("accept failed: Too many open files");
  log.warn("another warning");
  log.info("an ordinary line");
  log.info("an ordinary line");  // lines under warning level are all written
  const std::string out = pipe.read_until("(repeated 49 more times");
  EXPECT_EQ(count(out, "accept failed: Too many open files"), 2u) << out;
  EXPECT_EQ(count(out, "another warning"), 1u) << out;
  EXPECT_EQ(count(out, "an ordinary line"), 2u) << out;
}

// A line logged just before the process is replaced (the restart after an update) is out once
// flush() returns: what the pipe holds already is there, with nothing read meanwhile.
TEST(QueuedSink, FlushReturnsOnceWhatWasQueuedIsWritten) {
  Pipe pipe;
  auto sink = std::make_shared<QueuedSink>(pipe.write_end);
  spdlog::logger log("test", sink);
  log.info("Restarting after update...");
  log.flush();
  char buffer[256];
  ::fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
  const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buffer, static_cast<std::size_t>(n)).find("Restarting after update..."), std::string::npos);
}

}  // namespace
