#pragma once
// The agent's memory database, $HOME/.ostrel/memory.db: one SQLite file shared by the memory
// store, the agent's conversation store and its planner, with one versioned schema.
#include "components/sqlite/database.hpp"
#include "base/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <type_traits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::memory {

class MemoryDb {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds kRetryWriting{10};

  static std::filesystem::path default_path();

  // Opens nothing on the caller's thread, so start-up never waits for the file: it is opened,
  // and its schema brought up to date, on the database's own thread before the first work, and
  // again before later work while that fails (a lock held elsewhere for too long). Work then
  // throws that failure (sqlite::Error; sqlite::NewerSchema for a file from a newer build).
  // A file that exists but cannot be written (a read-only home, a full disk) is opened for
  // reading only: reads work, a write throws a sqlite::Error saying why, and opening it for
  // writing is tried again before work once kRetryWriting has passed.
  explicit MemoryDb(std::filesystem::path file, Clock clock = std::chrono::system_clock::now);

  // The connection. Use it only inside run() or run_now(), on the database's own thread.
  sqlite::Database& db() { return *db_; }

  // Runs `work` on the database's own thread and resumes the caller with its result (or its
  // exception). A statement that waits for another process's lock on the file then never holds
  // the event loop, and the work of concurrent requests never interleaves on the connection.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    co_return co_await base::run_blocking(thread_, [this, &work] { return open_and_run(work); });
  }

  // The same for callers that are not coroutines: waits for the result.
  template <class Work>
  std::invoke_result_t<Work&> run_now(Work work) {
    std::packaged_task<std::invoke_result_t<Work&>()> task([this, &work] { return open_and_run(work); });
    auto result = task.get_future();
    boost::asio::post(thread_.executor(), [&task] { task(); });
    return result.get();
  }

  // The current time as stored in the tables.
  std::string now() const { return sqlite::timestamp_text(clock_()); }
  std::chrono::system_clock::time_point now_time() const { return clock_(); }

 private:
  // On the database thread: opens the file unless it is open for writing.
  void open();
  void open_for_writing();
  // The schema's steps, one per version (see sqlite::Database::migrate).
  static const std::vector<std::function<void(sqlite::Database&)>>& schema();
  // Opens the file for reading only after `why` kept it from being opened for writing; throws
  // `why` when it cannot be read either.
  void open_for_reading(const sqlite::Error& why);
  // A write refused by a connection that can only read, said plainly.
  sqlite::Error refused_write(const sqlite::Error& e) const;

  template <class Work>
  std::invoke_result_t<Work&> open_and_run(Work& work) {
    open();
    try {
      return work();
    } catch (const sqlite::Error& e) {
      if (read_only_ && e.read_only()) throw refused_write(e);
      throw;
    }
  }

  std::filesystem::path file_;
  std::unique_ptr<sqlite::Database> db_;  // used on thread_ only, as are the three below
  bool read_only_ = false;                // db_ can only read: why_read_only_ says why
  std::string why_read_only_;
  std::chrono::system_clock::time_point retry_writing_at_;
  Clock clock_;
  base::WorkerPool thread_{1};  // last: joined before the connection closes
};

}  // namespace ostrel::memory
