#pragma once
// The pool of background workers: long-running work the agent hands off, run a few at a time.
#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::workers {

enum class TaskState { queued, running, completed, failed, cancelled };
const char* to_string(TaskState state);

// What the pool knows of one task.
// The pool's counts, for the gateway status and the workers routes.
struct WorkerPoolStats {
  std::int64_t max_workers = 0;
  std::int64_t running = 0;
  std::int64_t queued = 0;
  std::int64_t completed = 0;
  std::int64_t failed = 0;
  std::int64_t cancelled = 0;
  std::int64_t total_submitted = 0;
};
BOOST_DESCRIBE_STRUCT(WorkerPoolStats, (), (max_workers, running, queued, completed, failed, cancelled, total_submitted))

struct TaskStatus {
  std::string id;
  std::string description;
  TaskState state = TaskState::queued;
  std::string created_at;                  // UTC times as "2024-05-01T12:34:56.789Z"
  std::optional<std::string> started_at;   // set when it starts running
  std::optional<std::string> finished_at;  // set when it completes, fails or is cancelled
  boost::json::value result = nullptr;     // what a completed task answered
  std::optional<std::string> error;        // why it failed or that it was cancelled

  boost::json::object to_dict() const;
};

// A task's work: a coroutine run on the event loop. Blocking work belongs on the blocking pool,
// awaited from here. Cancelling the task cancels the operation the work is waiting on.
using Work = std::function<boost::asio::awaitable<boost::json::value>()>;

class WorkerPool {
 public:
  virtual ~WorkerPool() = default;

  // Queues the work and answers the new task's id; it starts as soon as a worker is free.
  virtual std::string submit(std::string description, Work work) = 0;

  // Pool statistics; a fresh mapping the caller may extend.
  virtual WorkerPoolStats stats() = 0;
  virtual boost::json::array list_running() = 0;
  virtual boost::json::array list_queued() = 0;
  // At most `limit` finished tasks, the most recently finished first.
  virtual boost::json::array list_completed(std::int64_t limit) = 0;
  // Every task the pool knows: running, queued, then finished (most recent first).
  virtual boost::json::array list_all() = 0;
  virtual std::optional<TaskStatus> get_status(const std::string& task_id) = 0;
  // Stops a queued or running task: true when it was stopped, false when the pool has no such
  // task or it had already finished.
  virtual boost::asio::awaitable<bool> cancel(std::string task_id) = 0;

  // How many tasks may run at once (at least 1). A new limit takes effect at once: queued tasks
  // start when a lower count frees a slot; running ones are never stopped by a lower limit.
  virtual std::int64_t max_workers() const = 0;
  virtual void set_max_workers(std::int64_t limit) = 0;
};

}  // namespace ostrel::workers
