// The scheduler: its three kinds of schedule, runs and their history, pause and resume, and
// jobs kept across a restart, on a manual clock and a real event loop.
#include "components/scheduler/sqlite_scheduler.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <stdlib.h>
#include <time.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::scheduler {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// "2024-05-03T17:50:00Z" -> time point (UTC).
TimePoint at(const std::string& text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) throw std::invalid_argument(text);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

Schedule schedule(const char* definition) { return Schedule::from_json(json::parse(definition).as_object()); }

// Local time is UTC in these tests, so daily and cron times read as written.
class UtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

using Schedules = UtcTest;

TEST_F(Schedules, FindTheNextRunTime) {
  struct Case {
    const char* definition;
    const char* after;
    const char* next;
  };
  const std::vector<Case> cases = {
      {R"({"type": "interval", "seconds": 90})", "2024-05-01T08:00:00Z", "2024-05-01T08:01:30Z"},
      {R"({"type": "daily", "time": "07:30"})", "2024-05-01T06:00:00Z", "2024-05-01T07:30:00Z"},
      {R"({"type": "daily", "time": "07:30"})", "2024-05-01T07:30:00Z", "2024-05-02T07:30:00Z"},
      {R"({"type": "cron", "expression": "*/15 9-17 * * 1-5"})", "2024-05-03T17:50:00Z", "2024-05-06T09:00:00Z"},
      {R"({"type": "cron", "expression": "*/15 9-17 * * 1-5"})", "2024-05-06T09:00:00Z", "2024-05-06T09:15:00Z"},
      // Both day fields restricted: the 1st of the month or a Sunday, whichever comes first.
      {R"({"type": "cron", "expression": "0 0 1 * 0"})", "2024-05-01T12:00:00Z", "2024-05-05T00:00:00Z"},
      {R"({"type": "cron", "expression": "30 4 29 2 *"})", "2024-03-01T00:00:00Z", "2028-02-29T04:30:00Z"},
      {R"({"type": "cron", "expression": "0 12 * 12 7"})", "2024-05-01T00:00:00Z", "2024-12-01T12:00:00Z"},
  };
  for (const auto& [definition, after, next] : cases)
    EXPECT_EQ(schedule(definition).next_after(at(after)), at(next)) << definition << " after " << after;
}

TEST_F(Schedules, RefuseWhatCannotBeScheduled) {
  for (const char* definition : {R"({"type": "interval", "seconds": 0})", R"({"type": "interval", "seconds": "60"})",
                           R"({"type": "daily", "time": "24:00"})", R"({"type": "daily", "time": "7:30pm"})",
                           R"({"type": "cron", "expression": "* * * *"})", R"({"type": "cron", "expression": "61 * * * *"})",
                           R"({"type": "cron", "expression": "*/0 * * * *"})", R"({"type": "cron", "expression": "0 0 31 2 *"})",
                           R"({"type": "weekly"})", R"({})"})
    EXPECT_THROW(schedule(definition), std::invalid_argument) << definition;
  EXPECT_EQ(schedule(R"({"type": "daily", "time": "07:05"})").to_json(), json::parse(R"({"type": "daily", "time": "07:05"})"));
}

// Tools for the jobs: "echo" answers its arguments, "slow" waits until released, "broken" fails.
struct FakeTools : ToolRunner {
  asio::io_context& io;
  std::vector<std::string> calls;
  std::shared_ptr<asio::steady_timer> slow_gate;
  explicit FakeTools(asio::io_context& context) : io(context) {}
  asio::awaitable<std::optional<json::value>> run_tool(std::string name, json::object arguments) override {
    calls.push_back(name);
    if (name == "echo") co_return json::value(arguments);
    if (name == "broken") throw std::runtime_error("the disk is full");
    if (name == "slow") {
      slow_gate = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await slow_gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return json::value(std::string(5000, 'x'));
    }
    co_return std::nullopt;
  }
};

class SchedulerTest : public UtcTest {
 protected:
  ostrel::testing::TempHome home_{"ostrel-scheduler"};
  asio::io_context io_;
  std::shared_ptr<FakeTools> tools_ = std::make_shared<FakeTools>(io_);
  TimePoint now_ = at("2024-05-01T08:00:00Z");

  std::shared_ptr<SqliteScheduler> open() {
    return std::make_shared<SqliteScheduler>(SqliteScheduler::default_path(), io_.get_executor(), tools_,
                                             [this] { return now_; });
  }
  JobDefinition every_minute(std::string name, std::string tool) {
    return {std::move(name), schedule(R"({"type": "interval", "seconds": 60})"), std::move(tool), {{"n", 1}}};
  }
  // Lets the loop run what is ready (an earlier poll that ran out of work stopped it).
  void poll() {
    io_.restart();
    io_.poll();
  }
  // Starts what is due and lets the runs finish as far as they can.
  std::size_t tick(SqliteScheduler& s) {
    std::size_t started = s.run_due();
    poll();
    return started;
  }
};

TEST_F(SchedulerTest, RunsDueJobsAndRecordsEachRunNewestFirst) {
  auto s = open();
  const Job echo = s->add_job(every_minute("Echo", "echo"));
  const Job broken = s->add_job(every_minute("Broken", "broken"));
  const Job gone = s->add_job(every_minute("Gone", "no_such_tool"));
  EXPECT_EQ(tick(*s), 0u);  // nothing is due before its first time
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(tick(*s), 3u);

  auto history = s->list_executions(10, std::nullopt);
  ASSERT_EQ(history.size(), 3u);
  std::map<std::string, json::object> by_job;
  for (const auto& e : history) by_job[std::string(e.at("job_id").as_string())] = e.as_object();
  EXPECT_EQ(by_job[echo.id].at("status"), "success");
  EXPECT_EQ(by_job[echo.id].at("output"), R"({"n":1})");
  EXPECT_EQ(by_job[broken.id].at("status"), "failed");
  EXPECT_EQ(by_job[broken.id].at("error"), "the disk is full");
  EXPECT_EQ(by_job[gone.id].at("error"), "Tool 'no_such_tool' is not available");
  EXPECT_GT(history.at(0).at("id").as_int64(), history.at(2).at("id").as_int64());  // newest first

  now_ += std::chrono::seconds(60);
  tick(*s);
  auto echo_runs = s->list_executions(10, echo.id);
  ASSERT_EQ(echo_runs.size(), 2u);
  EXPECT_EQ(echo_runs.at(0).at("started_at"), "2024-05-01T08:02:00.000Z");
  EXPECT_EQ(s->list_executions(1, std::nullopt).size(), 1u);
  EXPECT_EQ(s->list_executions(0, std::nullopt).size(), 0u);
  auto job = s->get_job(echo.id)->to_dict();
  EXPECT_EQ(job.at("run_count"), 2);
  EXPECT_EQ(job.at("last_status"), "success");
  EXPECT_EQ(job.at("next_run"), "2024-05-01T08:03:00.000Z");
  EXPECT_EQ(s->stats(), json::parse(R"({"running": false, "total_jobs": 3, "active_jobs": 3, "paused_jobs": 0,
                                        "jobs_running_now": 0, "total_executions": 6, "failed_executions": 4})"));
}

TEST_F(SchedulerTest, NeverRunsAJobTwiceAtOnceAndALongRunDelaysNoOther) {
  auto s = open();
  const Job slow = s->add_job(every_minute("Slow", "slow"));
  const Job echo = s->add_job(every_minute("Echo", "echo"));
  for (int minute = 1; minute <= 3; ++minute) {
    now_ += std::chrono::seconds(60);
    tick(*s);
  }
  EXPECT_EQ(std::count(tools_->calls.begin(), tools_->calls.end(), "slow"), 1);
  EXPECT_EQ(std::count(tools_->calls.begin(), tools_->calls.end(), "echo"), 3);
  EXPECT_TRUE(s->get_job(slow.id)->running);
  EXPECT_EQ(s->list_executions(10, slow.id).at(0).at("status"), "running");

  tools_->slow_gate->cancel();
  poll();
  auto run = s->list_executions(10, slow.id).at(0);
  EXPECT_EQ(run.at("status"), "success");
  EXPECT_LT(run.at("output").as_string().size(), 4100u);  // 5000 bytes capped
  EXPECT_TRUE(run.at("output").as_string().ends_with("[output truncated]"));
}

TEST_F(SchedulerTest, PausedJobsDoNotRunAndResumeFromTheNextTime) {
  auto s = open();
  const Job job = s->add_job(every_minute("Echo", "echo"));
  EXPECT_TRUE(s->pause_job(job.id));
  now_ += std::chrono::minutes(10);
  EXPECT_EQ(tick(*s), 0u);
  EXPECT_EQ(s->get_job(job.id)->to_dict().at("next_run"), nullptr);
  EXPECT_TRUE(s->resume_job(job.id));
  EXPECT_EQ(tick(*s), 0u);  // the times missed while paused are skipped
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(tick(*s), 1u);
  for (auto change : {&SqliteScheduler::pause_job, &SqliteScheduler::resume_job, &SqliteScheduler::remove_job})
    EXPECT_FALSE(((*s).*change)("unknown"));
  EXPECT_TRUE(s->remove_job(job.id));
  EXPECT_FALSE(s->remove_job(job.id));
  EXPECT_EQ(s->list_executions(10, job.id).size(), 1u);  // the history outlives the job
}

TEST_F(SchedulerTest, JobsSurviveARestartAndAMissedJobRunsOnceAtStart) {
  std::string echo_id, paused_id;
  {
    auto s = open();
    echo_id = s->add_job(every_minute("Echo", "echo")).id;
    paused_id = s->add_job(every_minute("Paused", "echo")).id;
    s->pause_job(paused_id);
    s->add_job({"Later", schedule(R"({"type": "daily", "time": "23:00"})"), "echo", {}});
  }
  now_ += std::chrono::hours(2);  // 120 times missed while down
  auto s = open();
  EXPECT_EQ(s->list_jobs().size(), 3u);
  EXPECT_TRUE(s->get_job(paused_id)->paused);
  s->start();
  poll();
  EXPECT_TRUE(s->running());
  EXPECT_EQ(tools_->calls, std::vector<std::string>{"echo"});
  EXPECT_EQ(s->list_executions(10, std::nullopt).size(), 1u);
  EXPECT_EQ(s->get_job(echo_id)->to_dict().at("next_run"), "2024-05-01T10:01:00.000Z");
  s->stop();
  poll();
  EXPECT_FALSE(s->running());
}

TEST_F(SchedulerTest, ARunInterruptedByAStopIsRecordedAsSuch) {
  {
    auto s = open();
    s->add_job(every_minute("Slow", "slow"));
    now_ += std::chrono::seconds(60);
    tick(*s);
  }
  auto s = open();
  EXPECT_EQ(s->list_executions(1, std::nullopt).at(0).at("status"), "interrupted");
}

// A runner whose tools keep the JSON text they printed: the run records that text as it is, so an
// integer beyond 64 bits is not rewritten as a double.
TEST_F(SchedulerTest, ARunRecordsTheOutputTextItsRunnerGives) {
  struct PrintingTools : FakeTools {
    using FakeTools::FakeTools;
    asio::awaitable<std::optional<std::string>> run_tool_output(std::string name, json::object) override {
      calls.push_back(name);
      co_return std::string(R"({"n": 12345678901234567890123})");
    }
  };
  tools_ = std::make_shared<PrintingTools>(io_);
  auto s = open();
  s->add_job(every_minute("Big", "printed"));
  now_ += std::chrono::seconds(60);
  tick(*s);
  EXPECT_EQ(tools_->calls, std::vector<std::string>{"printed"});
  EXPECT_EQ(s->list_executions(1, std::nullopt).at(0).at("output"), R"({"n": 12345678901234567890123})");
}

}  // namespace
}  // namespace ostrel::scheduler
