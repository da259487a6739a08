#pragma once
// The one owner of the child processes tools start: every child runs through process::run (no
// shell, a time limit, both pipes drained, reaped), and the manager knows which are running now.
// The built-in subprocess tool and the custom tools share one manager.
#include "components/process/process.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ostrel::tools {

class SubprocessManager {
 public:
  // `python` is the interpreter custom tools run with.
  explicit SubprocessManager(std::string python = "python3");

  const std::string& python() const { return python_; }

  // Runs `command` to its end or its time limit. Throws process::StartError when it cannot start.
  boost::asio::awaitable<process::Outcome> run(process::Command command);

  // The children running now, oldest first: {"id", "program", "started"} (seconds since the epoch).
  boost::json::array running() const;

 private:
  struct Child {
    std::string program;
    std::chrono::system_clock::time_point started;
  };
  std::string python_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Child> running_;
};

}  // namespace ostrel::tools
