#pragma once
// The agent's memory database, $HOME/.ostrel/memory.db: one SQLite file shared by the memory
// store, the agent's conversation store and its planner, with one versioned schema.
#include "components/sqlite/database.hpp"
#include "http/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <future>
#include <type_traits>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrel::memory {

class MemoryDb {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static std::filesystem::path default_path();

  // Opens the file and brings its schema up to date on the database's own thread, so start-up
  // never waits for the file (or for another process's lock on it); work run meanwhile waits
  // only for that.
  explicit MemoryDb(std::filesystem::path file, Clock clock = std::chrono::system_clock::now);

  // The connection. Use it only inside run() or run_now(), on the database's own thread.
  // Throws the sqlite::Error of the opening when the file could not be opened.
  sqlite::Database& db();

  // Runs `work` on the database's own thread and resumes the caller with its result (or its
  // exception). A statement that waits for another process's lock on the file then never holds
  // the event loop, and the work of concurrent requests never interleaves on the connection.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    co_return co_await http::run_blocking(thread_, [&work] { return work(); });
  }

  // The same for callers that are not coroutines: waits for the result.
  template <class Work>
  std::invoke_result_t<Work&> run_now(Work work) {
    std::packaged_task<std::invoke_result_t<Work&>()> task([&work] { return work(); });
    auto result = task.get_future();
    boost::asio::post(thread_.executor(), [&task] { task(); });
    return result.get();
  }

  // The current time as stored in the tables.
  std::string now() const { return sqlite::timestamp_text(clock_()); }
  std::chrono::system_clock::time_point now_time() const { return clock_(); }

 private:
  void open();  // on the database's own thread
  static void migrate_schema(sqlite::Database& db);

  std::filesystem::path file_;
  std::optional<sqlite::Database> db_;  // used on thread_ only
  std::exception_ptr open_error_;       // why the opening failed, on thread_ only
  Clock clock_;
  http::WorkerPool thread_{1};  // last: joined before the connection closes
};

}  // namespace ostrel::memory
