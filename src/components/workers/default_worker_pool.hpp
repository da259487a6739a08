#pragma once
// The gateway's worker pool: tasks run as coroutines on the event loop, at most max_workers at
// once, the rest waiting in submission order. Finished tasks are kept for a while (the most
// recent kHistoryLimit) so the screens can show what happened. Used from the loop thread only.
#include "components/workers/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <unordered_map>

namespace ostrel::workers {

class DefaultWorkerPool : public WorkerPool, public std::enable_shared_from_this<DefaultWorkerPool> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::size_t kHistoryLimit = 100;

  // Make it with std::make_shared: running tasks report back through a weak reference.
  DefaultWorkerPool(boost::asio::any_io_executor loop, std::int64_t max_workers,
                    Clock clock = std::chrono::system_clock::now);
  // Cancels the tasks still running; their results are no longer recorded.
  ~DefaultWorkerPool() override;

  std::string submit(std::string description, Work work) override;
  WorkerPoolStats stats() override;
  boost::json::array list_running() override;
  boost::json::array list_queued() override;
  boost::json::array list_completed(std::int64_t limit) override;
  boost::json::array list_all() override;
  std::optional<TaskStatus> get_status(const std::string& task_id) override;
  boost::asio::awaitable<bool> cancel(std::string task_id) override;
  std::int64_t max_workers() const override { return max_workers_; }
  void set_max_workers(std::int64_t limit) override;

 private:
  struct Task {
    TaskStatus status;
    Work work;                                                   // until it starts
    std::shared_ptr<boost::asio::cancellation_signal> stop;      // while it runs
  };

  void start_ready();
  void start(Task& task);
  void finished(const std::string& task_id, std::exception_ptr error, boost::json::value result);
  void retire(Task& task, TaskState state);
  std::string now() const;
  boost::json::array dicts(const std::deque<std::string>& ids, std::size_t limit) const;

  boost::asio::any_io_executor loop_;
  std::int64_t max_workers_;
  Clock clock_;
  std::unordered_map<std::string, Task> tasks_;
  std::deque<std::string> queued_;    // submission order
  std::deque<std::string> running_;   // start order
  std::deque<std::string> finished_;  // most recently finished first, at most kHistoryLimit
  std::int64_t busy_slots_ = 0;       // coroutines still running, cancelled ones included
  std::int64_t submitted_ = 0, completed_ = 0, failed_ = 0, cancelled_ = 0;
};

}  // namespace ostrel::workers
