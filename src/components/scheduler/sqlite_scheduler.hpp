#pragma once
// The gateway's scheduler. Jobs and the record of their runs live in $HOME/.ostrel/scheduler.db
// (SQLite, WAL), so they survive a restart; a copy of the jobs is kept in memory for the timer
// and the status screens. A timer on the event loop looks for due jobs every second; each run is
// its own coroutine, so a long run delays no other job, and a job never runs twice at once. A
// job that fell due while the gateway was down runs once at start, not once per missed time.
//
// Every statement runs on the scheduler's own database thread and is awaited, so a lock held on
// the file by another program (a second gateway, a backup tool, a database browser) delays only
// the operations that need the file, never the event loop. A tick that fails is retried on the
// next one. The file is opened on that thread too, so start-up never waits for it: operations
// that arrive before it is open wait for the opening only. A damaged file is set aside as
// "scheduler.db.bad-<time>" and a fresh one made; a file from a newer version leaves the
// scheduler unavailable, with the reason, and the file untouched.
//
// The in-memory state is used from the loop thread only.
#include "components/scheduler/scheduler.hpp"
#include "components/scheduler/tool_runner.hpp"
#include "components/sqlite/database.hpp"
#include "base/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <type_traits>

namespace ostrel::scheduler {

class SqliteScheduler : public Scheduler, public std::enable_shared_from_this<SqliteScheduler> {
 public:
  using Clock = std::function<TimePoint()>;
  static constexpr std::size_t kOutputLimit = 4000;           // bytes of a run's output or error kept
  static constexpr std::int64_t kRunsKeptPerJob = 1000;       // the most recent runs of each job
  static constexpr std::chrono::hours kRunsOfDeletedJobsKept{24 * 30};  // then they go too
  static constexpr int kRecordAttempts = 5;                   // tries to record a finished run, a second apart

  static std::filesystem::path default_path();

  // Opens nothing yet: open() or start() does, on the database thread. Make it with
  // std::make_shared. `busy_timeout` bounds how long one statement waits for another
  // program's lock before it fails (and is retried later).
  SqliteScheduler(std::filesystem::path file, boost::asio::any_io_executor loop, std::shared_ptr<ToolRunner> tools,
                  Clock clock = std::chrono::system_clock::now,
                  std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(5000));
  ~SqliteScheduler() override;

  // Opens the database and loads the jobs, unless that was done; after a failure that may pass
  // (a lock held too long, a folder that cannot be written) it tries again. Runs that were in
  // progress when the gateway stopped are recorded as interrupted. Failures are kept as the
  // unavailable_reason(), not thrown.
  awaitable<void> open();
  // Opens in the background, runs what is due, and starts the timer; stop() ends the timer
  // (runs in progress finish).
  void start();
  void stop();
  // Starts a run of every due job that is not paused and not already running; answers how
  // many. Throws when the runs cannot be recorded; the jobs left are due at the next call.
  awaitable<std::size_t> run_due();

  // The timer runs on an open file, or on none yet: with nothing ever stored there is nothing to
  // open until the first job is added.
  bool running() const override {
    return timer_active_ && (state_ == State::open || (state_ == State::closed && nothing_stored_));
  }
  std::optional<std::string> unavailable_reason() const override { return reason_; }
  awaitable<Job> add_job(JobDefinition definition) override;
  awaitable<boost::json::array> list_jobs() override;
  SchedulerStats stats() override;
  awaitable<std::optional<boost::json::object>> get_job(std::string job_id) override;
  awaitable<bool> pause_job(std::string job_id) override;
  awaitable<bool> resume_job(std::string job_id) override;
  awaitable<bool> remove_job(std::string job_id) override;
  awaitable<boost::json::array> list_executions(std::int64_t limit, std::optional<std::string> job_id) override;

 private:
  enum class State { closed, opening, open, failed };
  // A stored job that cannot be loaded: kept, listed with its stored fields and the reason.
  struct Unloadable {
    TimePoint created_at;
    boost::json::object record;
  };
  struct Loaded {
    std::map<std::string, Job> jobs;
    std::map<std::string, Unloadable> unloadable;
    std::int64_t executions = 0, failures = 0;
  };

  // Runs `work` on the database thread and resumes with its result or exception. The work
  // captures the caller's locals by reference (they live in the awaiting coroutine's frame):
  // closures that own strings are not passed through coroutine parameters, which GCC 12 copies
  // wrongly.
  template <class Work>
  awaitable<std::invoke_result_t<Work&>> on_db(Work work) {
    static_assert(std::is_trivially_copyable_v<Work>, "capture by reference");
    co_return co_await base::run_blocking(thread_, [&work] { return work(); });
  }
  awaitable<void> ready();
  void require_open() const;
  awaitable<void> tick(std::uint64_t count);
  awaitable<void> run(std::string job_id, JobDefinition definition, std::int64_t execution_id);
  awaitable<void> finish(std::string job_id, std::int64_t execution_id, bool success, std::string text);
  // On the database thread.
  Loaded open_and_load(TimePoint now);
  Loaded load(TimePoint now);
  void forget_old_runs_of_deleted_jobs(TimePoint now);

  std::filesystem::path file_;
  boost::asio::any_io_executor loop_;
  std::shared_ptr<ToolRunner> tools_;
  Clock clock_;
  std::chrono::milliseconds busy_timeout_;
  State state_ = State::closed;
  std::optional<std::string> reason_;
  bool retry_open_ = false;
  bool nothing_stored_ = false;  // the last tick found no file, so the database is not opened yet
  std::shared_ptr<boost::asio::steady_timer> opened_;  // waited on while the file is being opened
  std::shared_ptr<boost::asio::steady_timer> timer_;
  bool timer_active_ = false;
  std::string last_tick_error_;
  std::map<std::string, Job> jobs_;
  std::map<std::string, Unloadable> unloadable_;
  std::set<std::string> starting_;  // jobs whose run is being recorded
  std::int64_t executions_ = 0, failures_ = 0;  // counted in the database at start, then kept up to date
  std::unique_ptr<sqlite::Database> db_;  // used on thread_ only
  base::WorkerPool thread_{1};            // last: joined before the connection closes
};

}  // namespace ostrel::scheduler
