#pragma once
// The agent's memory database, $HOME/.ostrel/memory.db: one SQLite file shared by the memory
// store, the agent's conversation store and its planner, with one versioned schema.
#include "components/sqlite/database.hpp"
#include "http/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <type_traits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::memory {

class MemoryDb {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static std::filesystem::path default_path();

  // Opens nothing on the caller's thread, so start-up never waits for the file: it is opened,
  // and its schema brought up to date, on the database's own thread before the first work, and
  // again before later work while that fails (a lock held elsewhere for too long). Work then
  // throws that failure (sqlite::Error; sqlite::NewerSchema for a file from a newer build).
  explicit MemoryDb(std::filesystem::path file, Clock clock = std::chrono::system_clock::now);

  // The connection. Use it only inside run() or run_now(), on the database's own thread.
  sqlite::Database& db() { return *db_; }

  // Runs `work` on the database's own thread and resumes the caller with its result (or its
  // exception). A statement that waits for another process's lock on the file then never holds
  // the event loop, and the work of concurrent requests never interleaves on the connection.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    co_return co_await http::run_blocking(thread_, [this, &work] {
      open();
      return work();
    });
  }

  // The same for callers that are not coroutines: waits for the result.
  template <class Work>
  std::invoke_result_t<Work&> run_now(Work work) {
    std::packaged_task<std::invoke_result_t<Work&>()> task([this, &work] {
      open();
      return work();
    });
    auto result = task.get_future();
    boost::asio::post(thread_.executor(), [&task] { task(); });
    return result.get();
  }

  // The current time as stored in the tables.
  std::string now() const { return sqlite::timestamp_text(clock_()); }
  std::chrono::system_clock::time_point now_time() const { return clock_(); }

 private:
  // On the database thread: opens the file unless it is open.
  void open();

  std::filesystem::path file_;
  std::unique_ptr<sqlite::Database> db_;  // used on thread_ only
  Clock clock_;
  http::WorkerPool thread_{1};  // last: joined before the connection closes
};

}  // namespace ostrel::memory
