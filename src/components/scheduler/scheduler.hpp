#pragma once
// The job scheduler: jobs that run a tool later or repeatedly, and the record of their runs.
#include "components/scheduler/schedule.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::scheduler {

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
  std::optional<TimePoint> next_run;  // none while paused
  std::optional<TimePoint> last_run;
  std::optional<std::string> last_status;  // "success" or "failed" of the last finished run
  std::int64_t run_count = 0;
  bool running = false;  // a run is in progress

  boost::json::object to_dict() const;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Whether the scheduler's timer is active.
  virtual bool running() const = 0;
  // Creates a job; throws std::invalid_argument when the name or tool is empty.
  virtual Job add_job(JobDefinition definition) = 0;
  // Every job, oldest first, as to_dict() records.
  virtual boost::json::array list_jobs() = 0;
  virtual boost::json::value stats() = 0;
  virtual std::optional<Job> get_job(const std::string& job_id) = 0;
  // Each answers false when there is no such job.
  virtual bool pause_job(const std::string& job_id) = 0;
  virtual bool resume_job(const std::string& job_id) = 0;
  virtual bool remove_job(const std::string& job_id) = 0;
  // At most `limit` runs, the most recent first, of one job or of all.
  virtual boost::json::array list_executions(std::int64_t limit, std::optional<std::string> job_id) = 0;
};

}  // namespace ostrel::scheduler
