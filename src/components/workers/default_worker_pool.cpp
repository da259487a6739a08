/*
 * Every task lives in tasks_ under its id. The id moves from queued_ to running_ in start_ready
 * and into finished_ in retire. start_ready fills free slots after submit, after each completion
 * and after a new limit. A finished coroutine reports through a weak reference into finished(),
 * which frees its slot and records the outcome only while the task is still marked running. A
 * cancel retires the task at once, but its slot stays busy until the coroutine has unwound.
 */
#include "components/workers/default_worker_pool.hpp"

#include "components/sqlite/database.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <random>

namespace ostrel::workers {

namespace asio = boost::asio;
namespace json = boost::json;

const char* to_string(TaskState state) {
  switch (state) {
    case TaskState::queued: return "queued";
    case TaskState::running: return "running";
    case TaskState::completed: return "completed";
    case TaskState::failed: return "failed";
    case TaskState::cancelled: return "cancelled";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

json::object TaskStatus::to_dict() const {
  // An absent time or error becomes JSON null, so every key is always present in the record.
  auto optional_text = [](const std::optional<std::string>& text) { return text ? json::value(*text) : json::value(nullptr); };
  return {{"task_id", id},
          {"description", description},
          {"status", to_string(state)},
          {"created_at", created_at},
          {"started_at", optional_text(started_at)},
          {"finished_at", optional_text(finished_at)},
          {"result", result},
          {"error", optional_text(error)}};
}

namespace {

std::string new_task_id() {
  // One 64-bit generator per thread, seeded once.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  // Twelve hex digits take the low 48 bits of one draw, lowest nibble first: bits ending in 0xa3
  // give an id starting "3a".
  std::string id(12, '0');
  auto bits = random();
  for (char& c : id) {
    c = kHex[bits & 0xf];
    bits >>= 4;
  }
  return id;
}

}  // namespace

DefaultWorkerPool::DefaultWorkerPool(asio::any_io_executor loop, std::int64_t max_workers, Clock clock)
    : loop_(std::move(loop)), max_workers_(std::max<std::int64_t>(max_workers, 1)), clock_(std::move(clock)) {}

DefaultWorkerPool::~DefaultWorkerPool() {
  // The emitted cancellation ends the works; their completion handlers then find the pool gone and
  // record nothing.
  for (const auto& id : running_)
    if (auto& stop = tasks_.at(id).stop) stop->emit(asio::cancellation_type::terminal);
}

std::string DefaultWorkerPool::now() const { return sqlite::timestamp_text(clock_()); }

std::string DefaultWorkerPool::submit(std::string description, Work work) {
  std::string id = new_task_id();
  while (tasks_.contains(id)) id = new_task_id();
  Task& task = tasks_[id];
  task.status.id = id;
  task.status.description = std::move(description);
  task.status.created_at = now();
  task.work = std::move(work);
  queued_.push_back(id);
  ++submitted_;
  start_ready();
  return id;
}

void DefaultWorkerPool::start_ready() {
  // Counts busy_slots_, not running_, so a cancelled task still unwinding keeps its slot until
  // finished() frees it.
  while (busy_slots_ < max_workers_ && !queued_.empty()) {
    std::string id = std::move(queued_.front());
    queued_.pop_front();
    running_.push_back(id);
    // start moves the work out of the Task, leaving it empty.
    start(tasks_.at(id));
  }
}

void DefaultWorkerPool::start(Task& task) {
  task.status.state = TaskState::running;
  task.status.started_at = now();
  task.stop = std::make_shared<asio::cancellation_signal>();
  ++busy_slots_;
  // The signal travels with the completion handler too: it must outlive the work's wait even
  // when the task has left the history by then.
  auto on_done = [pool = weak_from_this(), id = task.status.id, stop = task.stop](std::exception_ptr error,
                                                                               json::value result) {
    // When the pool is gone, the outcome is dropped.
    if (auto self = pool.lock()) self->finished(id, error, std::move(result));
  };
  // The cancellation slot bound to the handler lets stop->emit abort whatever the work is
  // awaiting.
  asio::co_spawn(loop_, [work = std::move(task.work)]() -> asio::awaitable<json::value> { co_return co_await work(); },
                 asio::bind_cancellation_slot(task.stop->slot(), std::move(on_done)));
}

void DefaultWorkerPool::finished(const std::string& task_id, std::exception_ptr error, json::value result) {
  // Matches the increment in start for every coroutine, cancelled ones included.
  --busy_slots_;
  auto it = tasks_.find(task_id);
  // A cancelled task was retired when it was cancelled; what it answered afterwards is dropped.
  if (it != tasks_.end() && it->second.status.state == TaskState::running) {
    Task& task = it->second;
    if (error) {
      try {
        // Rethrown only to read its text; an exception not derived from std::exception is recorded
        // as "unknown error".
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        task.status.error = e.what();
      } catch (...) {
        task.status.error = "unknown error";
      }
      retire(task, TaskState::failed);
    } else {
      task.status.result = std::move(result);
      retire(task, TaskState::completed);
    }
  }
  // A slot has just been freed, so the next queued task may start.
  start_ready();
}

// Moves a task out of the queue or the running list into the history, and forgets the oldest
// finished task beyond the history limit.
void DefaultWorkerPool::retire(Task& task, TaskState state) {
  const std::string id = task.status.id;
  // Both lists are cleared, as a cancelled task may be queued or running.
  std::erase(queued_, id);
  std::erase(running_, id);
  task.status.state = state;
  task.status.finished_at = now();
  task.work = nullptr;
  // The counter follows the final state; any state other than completed or failed counts as
  // cancelled.
  ++(state == TaskState::completed ? completed_ : state == TaskState::failed ? failed_ : cancelled_);
  finished_.push_front(id);
  // With 100 tasks in the history, the 101st retirement erases the oldest from tasks_, and
  // get_status no longer finds it.
  while (finished_.size() > kHistoryLimit) {
    tasks_.erase(finished_.back());
    finished_.pop_back();
  }
}

asio::awaitable<bool> DefaultWorkerPool::cancel(std::string task_id) {
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) co_return false;
  Task& task = it->second;
  const TaskState state = task.status.state;
  // A completed, failed or already cancelled task is left as it is.
  if (state != TaskState::queued && state != TaskState::running) co_return false;
  // A queued task has never started, so its signal is null and nothing is emitted for it.
  auto stop = task.stop;
  task.status.error = "Cancelled";
  retire(task, TaskState::cancelled);
  // The running work sees its pending operation aborted; its slot frees when it has unwound.
  if (stop) stop->emit(asio::cancellation_type::terminal);
  co_return true;
}

void DefaultWorkerPool::set_max_workers(std::int64_t limit) {
  max_workers_ = std::max<std::int64_t>(limit, 1);
  // A higher limit starts queued tasks at once; a lower one starts nothing and stops nothing.
  start_ready();
}

json::array DefaultWorkerPool::dicts(const std::deque<std::string>& ids, std::size_t limit) const {
  json::array list;
  // Takes at most `limit` ids from the front; every id in the three lists is still present in
  // tasks_.
  for (std::size_t i = 0; i < ids.size() && i < limit; ++i) list.push_back(tasks_.at(ids[i]).status.to_dict());
  return list;
}

WorkerPoolStats DefaultWorkerPool::stats() {
  // The running count is the length of running_, not busy_slots_, so cancelled tasks still
  // unwinding are not counted.
  return {max_workers_,
          static_cast<std::int64_t>(running_.size()),
          static_cast<std::int64_t>(queued_.size()),
          completed_,
          failed_,
          cancelled_,
          submitted_};
}

json::array DefaultWorkerPool::list_running() { return dicts(running_, running_.size()); }
json::array DefaultWorkerPool::list_queued() { return dicts(queued_, queued_.size()); }

json::array DefaultWorkerPool::list_completed(std::int64_t limit) {
  // A negative limit is treated as 0 and gives an empty list.
  return dicts(finished_, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
}

json::array DefaultWorkerPool::list_all() {
  json::array all = list_running();
  for (auto& task : list_queued()) all.push_back(std::move(task));
  // The whole history, with no limit.
  for (auto& task : dicts(finished_, finished_.size())) all.push_back(std::move(task));
  return all;
}

std::optional<TaskStatus> DefaultWorkerPool::get_status(const std::string& task_id) {
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  // Answers a copy of the status, unaffected by later changes.
  return it->second.status;
}

}  // namespace ostrel::workers
