#pragma once
// The gateway's scheduler. Jobs and the record of their runs live in $HOME/.ostrel/scheduler.db
// (SQLite, WAL), so they survive a restart; a copy of the jobs is kept in memory for the timer
// and the status screens. A timer on the event loop looks for due jobs every second; each run is
// its own coroutine, so a long run delays no other job, and a job never runs twice at once. A
// job that fell due while the gateway was down runs once at start, not once per missed time.
// Used from the loop thread only.
#include "components/scheduler/scheduler.hpp"
#include "components/scheduler/tool_runner.hpp"
#include "components/sqlite/database.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace ostrel::scheduler {

class SqliteScheduler : public Scheduler, public std::enable_shared_from_this<SqliteScheduler> {
 public:
  using Clock = std::function<TimePoint()>;
  static constexpr std::size_t kOutputLimit = 4000;      // bytes of a run's output or error kept
  static constexpr std::int64_t kHistoryLimit = 1000;    // runs kept, over all jobs

  static std::filesystem::path default_path();

  // Opens the database and loads the jobs; make it with std::make_shared. Runs that were in
  // progress when the gateway stopped are recorded as interrupted. Throws sqlite::Error.
  SqliteScheduler(const std::filesystem::path& file, boost::asio::any_io_executor loop,
                  std::shared_ptr<ToolRunner> tools, Clock clock = std::chrono::system_clock::now);
  ~SqliteScheduler() override;

  // Runs what is due now and starts the timer; stop() ends the timer (runs in progress finish).
  void start();
  void stop();
  // Starts a run of every due job that is not paused and not already running; answers how many.
  std::size_t run_due();

  bool running() const override { return running_; }
  Job add_job(JobDefinition definition) override;
  boost::json::array list_jobs() override;
  boost::json::value stats() override;
  std::optional<Job> get_job(const std::string& job_id) override;
  bool pause_job(const std::string& job_id) override;
  bool resume_job(const std::string& job_id) override;
  bool remove_job(const std::string& job_id) override;
  boost::json::array list_executions(std::int64_t limit, std::optional<std::string> job_id) override;

 private:
  boost::asio::awaitable<void> run(std::string job_id, JobDefinition definition, std::int64_t execution_id);
  void finish(const std::string& job_id, std::int64_t execution_id, bool success, const std::string& text);
  void save(const Job& job);

  sqlite::Database db_;
  boost::asio::any_io_executor loop_;
  std::shared_ptr<ToolRunner> tools_;
  Clock clock_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  bool running_ = false;
  std::map<std::string, Job> jobs_;
  std::int64_t executions_ = 0, failures_ = 0;  // counted in the database at start, then kept up to date
};

}  // namespace ostrel::scheduler
