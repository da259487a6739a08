// The worker pool's limit, its queue and cancellation, on a real event loop.
#include "components/workers/default_worker_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::workers {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Tasks that wait on a gate the test opens; each answers its name, or fails when told to. A
// task whose wait ends without its gate opened was cancelled by the pool.
class Gates {
 public:
  explicit Gates(asio::io_context& io) : io_(io) {}
  Work task(std::string name, bool fail = false) {
    auto gate = std::make_shared<Gate>(io_);
    gates_.push_back(gate);
    return [gate, name, fail]() -> asio::awaitable<json::value> {
      boost::system::error_code ec;
      co_await gate->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!gate->open) throw std::runtime_error(name + " was stopped");
      if (fail) throw std::runtime_error(name + " broke");
      co_return json::value(name);
    };
  }
  void open(std::size_t i) {
    gates_.at(i)->open = true;
    gates_.at(i)->timer.cancel();
  }

 private:
  struct Gate {
    explicit Gate(asio::io_context& io) : timer(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool open = false;
  };
  asio::io_context& io_;
  std::vector<std::shared_ptr<Gate>> gates_;
};

std::vector<std::string> ids_of(const json::array& tasks) {
  std::vector<std::string> ids;
  for (const auto& t : tasks) ids.emplace_back(t.at("description").as_string());
  return ids;
}

bool cancel(asio::io_context& io, DefaultWorkerPool& pool, const std::string& id) {
  bool answer = false;
  asio::co_spawn(io, pool.cancel(id), [&](std::exception_ptr, bool cancelled) { answer = cancelled; });
  io.restart();
  io.poll();
  return answer;
}

TEST(WorkerPool, RunsAtMostMaxWorkersAndANewLimitTakesEffectAtOnce) {
  asio::io_context io;
  Gates gates(io);
  auto pool = std::make_shared<DefaultWorkerPool>(io.get_executor(), 2);
  std::vector<std::string> ids;
  for (const char* name : {"a", "b", "c", "d"}) ids.push_back(pool->submit(name, gates.task(name)));
  io.restart();
  io.poll();
  EXPECT_EQ(ids_of(pool->list_running()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids_of(pool->list_queued()), (std::vector<std::string>{"c", "d"}));

  pool->set_max_workers(3);
  io.restart();
  io.poll();
  EXPECT_EQ(ids_of(pool->list_running()), (std::vector<std::string>{"a", "b", "c"}));

  // A lower limit stops nothing; the freed slot is not refilled while three still run.
  pool->set_max_workers(1);
  gates.open(0);
  io.restart();
  io.poll();
  EXPECT_EQ(ids_of(pool->list_running()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ids_of(pool->list_queued()), (std::vector<std::string>{"d"}));
  gates.open(1);
  gates.open(2);
  io.restart();
  io.poll();
  EXPECT_EQ(ids_of(pool->list_running()), (std::vector<std::string>{"d"}));

  auto done = pool->get_status(ids[0]);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, TaskState::completed);
  EXPECT_EQ(done->result, json::value("a"));
  EXPECT_TRUE(done->started_at && done->finished_at);
  EXPECT_EQ(ids_of(pool->list_completed(2)), (std::vector<std::string>{"c", "b"}));  // most recent first
  EXPECT_EQ(json::value_from(pool->stats()), (json::object{{"max_workers", 1}, {"running", 1}, {"queued", 0}, {"completed", 3},
                                         {"failed", 0}, {"cancelled", 0}, {"total_submitted", 4}}));
}

TEST(WorkerPool, CancelStopsQueuedAndRunningTasksButNotFinishedOnes) {
  asio::io_context io;
  Gates gates(io);
  auto pool = std::make_shared<DefaultWorkerPool>(io.get_executor(), 1);
  const std::string running = pool->submit("running", gates.task("running"));
  const std::string queued = pool->submit("queued", gates.task("queued"));
  const std::string last = pool->submit("last", gates.task("last", /*fail=*/true));
  io.restart();
  io.poll();

  EXPECT_TRUE(cancel(io, *pool, queued));
  EXPECT_EQ(ids_of(pool->list_queued()), (std::vector<std::string>{"last"}));
  EXPECT_TRUE(cancel(io, *pool, running));
  // The running task's wait was aborted, its slot freed, and the next task started.
  EXPECT_EQ(pool->get_status(running)->state, TaskState::cancelled);
  EXPECT_EQ(pool->get_status(running)->result, json::value(nullptr));
  EXPECT_EQ(ids_of(pool->list_running()), (std::vector<std::string>{"last"}));

  gates.open(2);
  io.restart();
  io.poll();
  EXPECT_EQ(pool->get_status(last)->state, TaskState::failed);
  EXPECT_EQ(pool->get_status(last)->error, "last broke");
  EXPECT_EQ(pool->get_status(last)->to_dict().at("status"), "failed");

  EXPECT_FALSE(cancel(io, *pool, last));       // already finished
  EXPECT_FALSE(cancel(io, *pool, running));    // already cancelled
  EXPECT_FALSE(cancel(io, *pool, "unknown"));
  EXPECT_EQ(pool->stats().cancelled, 2);
}

TEST(WorkerPool, KeepsABoundedHistory) {
  asio::io_context io;
  auto pool = std::make_shared<DefaultWorkerPool>(io.get_executor(), 20);
  std::string first;
  for (std::size_t i = 0; i < DefaultWorkerPool::kHistoryLimit + 5; ++i) {
    std::string id = pool->submit("t" + std::to_string(i), []() -> asio::awaitable<json::value> { co_return 1; });
    if (i == 0) first = id;
  }
  io.restart();
  io.poll();
  EXPECT_FALSE(pool->get_status(first));
  EXPECT_EQ(pool->list_all().size(), DefaultWorkerPool::kHistoryLimit);
  EXPECT_EQ(pool->list_completed(1).at(0).at("description"), "t104");
}

}  // namespace
}  // namespace ostrel::workers
