#pragma once
// The job scheduler: jobs that run a tool later or repeatedly, and the record of their runs.
#include "components/scheduler/schedule.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::scheduler {

template <class T>
using awaitable = boost::asio::awaitable<T>;

// What the agent side asks for when it creates a job: run `tool` with `arguments` on `schedule`.
struct JobDefinition {
  std::string name;
  Schedule schedule;
  std::string tool;
  boost::json::object arguments;
};

struct Job {
  std::string id;
  JobDefinition definition;
  bool paused = false;
  TimePoint created_at;
  std::optional<TimePoint> next_run;  // none while paused, or when the next time is beyond reach
  std::optional<TimePoint> last_run;
  std::optional<std::string> last_status;  // "success" or "failed" of the last finished run
  std::int64_t run_count = 0;
  bool running = false;  // a run is in progress

  boost::json::object to_dict() const;
};

// Thrown by the operations on one job when the scheduler holds no jobs at all: its store could
// not be opened. The message says why.
// The scheduler's counts, for the gateway status and the scheduler route.
struct SchedulerStats {
  bool running = false;
  std::int64_t total_jobs = 0;
  std::int64_t active_jobs = 0;
  std::int64_t paused_jobs = 0;
  std::int64_t jobs_running_now = 0;
  std::int64_t total_executions = 0;
  std::int64_t failed_executions = 0;
};
BOOST_DESCRIBE_STRUCT(SchedulerStats, (),
                      (running, total_jobs, active_jobs, paused_jobs, jobs_running_now, total_executions, failed_executions))

struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Whether the scheduler's timer is active (it is not while the store is unavailable).
  virtual bool running() const = 0;
  // Why the scheduler cannot hold jobs (its store is from a newer version, or cannot be
  // opened); nothing while it works.
  virtual std::optional<std::string> unavailable_reason() const = 0;
  // Creates a job; throws std::invalid_argument when the name or tool is empty.
  virtual awaitable<Job> add_job(JobDefinition definition) = 0;
  // Every job, oldest first, as to_dict() records. A job that is stored but cannot be loaded
  // (its schedule or arguments are unreadable) is listed with its stored fields and an
  // "error" saying why it does not run.
  virtual awaitable<boost::json::array> list_jobs() = 0;
  // Answered from memory at once; never waits for the store.
  virtual SchedulerStats stats() = 0;
  // The job's to_dict() record (or the stored record of one that cannot be loaded).
  virtual awaitable<std::optional<boost::json::object>> get_job(std::string job_id) = 0;
  // Each answers false when there is no such job; throws Unavailable when the store is.
  virtual awaitable<bool> pause_job(std::string job_id) = 0;
  virtual awaitable<bool> resume_job(std::string job_id) = 0;
  virtual awaitable<bool> remove_job(std::string job_id) = 0;
  // At most `limit` runs, the most recent first, of one job or of all.
  virtual awaitable<boost::json::array> list_executions(std::int64_t limit, std::optional<std::string> job_id) = 0;
};

}  // namespace ostrel::scheduler
