// The scheduler: its three kinds of schedule (with clock changes and times beyond reach), runs
// and their bounded history, pause and resume, jobs kept across a restart, damaged, newer and
// locked database files, on a manual clock and a real event loop.
#include "components/scheduler/sqlite_scheduler.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::scheduler {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

// "2024-05-03T17:50:00Z" -> time point (UTC).
TimePoint at(const std::string& text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) throw std::invalid_argument(text);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

Schedule schedule(const char* definition) { return Schedule::from_json(json::parse(definition).as_object()); }

// The next run as the UTC text the tests write, or "never".
std::string next_text(const char* definition, const std::string& after) {
  auto next = schedule(definition).next_after(at(after));
  if (!next) return "never";
  std::time_t t = std::chrono::system_clock::to_time_t(*next);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

class LocalTimeTest : public ::testing::Test {
 protected:
  explicit LocalTimeTest(const char* zone = "UTC") : zone_(zone) {}
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) old_zone_ = old;
    ::setenv("TZ", zone_, 1);
    ::tzset();
  }
  void TearDown() override {
    if (old_zone_) ::setenv("TZ", old_zone_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  const char* zone_;
  std::optional<std::string> old_zone_;
};

// Local time is UTC in these tests, so daily and cron times read as written.
class UtcTest : public LocalTimeTest {};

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
      // Month and weekday names, in any case, alone, in ranges and lists.
      {R"({"type": "cron", "expression": "0 0 * * sun"})", "2024-05-01T00:00:00Z", "2024-05-05T00:00:00Z"},
      {R"({"type": "cron", "expression": "0 9 * JAN-Mar MON"})", "2024-05-01T00:00:00Z", "2025-01-06T09:00:00Z"},
      {R"({"type": "cron", "expression": "0 12 1 Dec,jun *"})", "2024-05-01T00:00:00Z", "2024-06-01T12:00:00Z"},
      {R"({"type": "cron", "expression": "0 8 * * MON-FRI/2"})", "2024-05-01T09:00:00Z", "2024-05-03T08:00:00Z"},
      // A run further away than the clock reaches never comes; it does not wrap into the past.
      {R"({"type": "interval", "seconds": 10000000000})", "2024-05-01T00:00:00Z", "never"},
      {R"({"type": "interval", "seconds": 9223372036854775807})", "2024-05-01T00:00:00Z", "never"},
      {R"({"type": "interval", "seconds": 3153600000})", "2024-05-01T00:00:00Z", "2124-04-07T00:00:00Z"},
  };
  for (const auto& [definition, after, next] : cases)
    EXPECT_EQ(next_text(definition, after), next) << definition << " after " << after;
}

TEST_F(Schedules, RefuseWhatCannotBeScheduled) {
  for (const char* definition : {R"({"type": "interval", "seconds": 0})", R"({"type": "interval", "seconds": "60"})",
                           R"({"type": "daily", "time": "24:00"})", R"({"type": "daily", "time": "7:30pm"})",
                           R"({"type": "cron", "expression": "* * * *"})", R"({"type": "cron", "expression": "61 * * * *"})",
                           R"({"type": "cron", "expression": "*/0 * * * *"})", R"({"type": "cron", "expression": "0 0 31 2 *"})",
                           R"({"type": "cron", "expression": "0 0 * * SUNDAY"})", R"({"type": "cron", "expression": "0 0 * JAN-FOO *"})",
                           R"({"type": "cron", "expression": "0 0 * MON *"})", R"({"type": "cron", "expression": "0 0 * * FRI-MON"})",
                           R"({"type": "weekly"})", R"({})"})
    EXPECT_THROW(schedule(definition), std::invalid_argument) << definition;
  EXPECT_EQ(schedule(R"({"type": "daily", "time": "07:05"})").to_json(), json::parse(R"({"type": "daily", "time": "07:05"})"));
}

// New York: summer time starts on 14 March 2027 at 02:00 (the clock jumps to 03:00, 07:00 UTC)
// and ends on 7 November 2027 at 02:00 (the clock goes back to 01:00, 06:00 UTC).
class ClockChanges : public LocalTimeTest {
 protected:
  ClockChanges() : LocalTimeTest("America/New_York") {}
};

TEST_F(ClockChanges, ATimeInTheSkippedHourRunsAtTheFirstMinuteAfterItAndARepeatedTimeRunsOnce) {
  struct Case {
    const char* definition;
    const char* after;
    const char* next;
  };
  const std::vector<Case> cases = {
      {R"({"type": "cron", "expression": "30 2 14 3 *"})", "2027-03-01T00:00:00Z", "2027-03-14T07:00:00Z"},
      {R"({"type": "daily", "time": "02:30"})", "2027-03-14T05:00:00Z", "2027-03-14T07:00:00Z"},
      // Having run at 03:00 for 02:30, the next run is the next day's 02:30, not 03:00 again.
      {R"({"type": "daily", "time": "02:30"})", "2027-03-14T07:00:00Z", "2027-03-15T06:30:00Z"},
      {R"({"type": "cron", "expression": "30 2 * * *"})", "2027-03-14T07:00:00Z", "2027-03-15T06:30:00Z"},
      // 02:00, 02:20 and 02:40 do not exist: one run at 03:00, then on.
      {R"({"type": "cron", "expression": "*/20 * * * *"})", "2027-03-14T06:50:00Z", "2027-03-14T07:00:00Z"},
      {R"({"type": "cron", "expression": "*/20 * * * *"})", "2027-03-14T07:00:00Z", "2027-03-14T07:20:00Z"},
      // 01:30 happens twice on 7 November: the job ran at the first, the next run is a day later.
      {R"({"type": "cron", "expression": "30 1 * * *"})", "2027-11-07T05:31:00Z", "2027-11-08T06:30:00Z"},
      {R"({"type": "daily", "time": "01:30"})", "2027-11-07T05:31:00Z", "2027-11-08T06:30:00Z"},
  };
  for (const auto& [definition, after, next] : cases)
    EXPECT_EQ(next_text(definition, after), next) << definition << " after " << after;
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

  std::shared_ptr<SqliteScheduler> make(std::chrono::milliseconds busy_timeout = 5000ms) {
    return std::make_shared<SqliteScheduler>(SqliteScheduler::default_path(), io_.get_executor(), tools_,
                                             [this] { return now_; }, busy_timeout);
  }
  std::shared_ptr<SqliteScheduler> open() {
    auto s = make();
    await(s->open());
    return s;
  }
  JobDefinition every_minute(std::string name, std::string tool) {
    return {std::move(name), schedule(R"({"type": "interval", "seconds": 60})"), std::move(tool), {{"n", 1}}};
  }
  // Runs the loop until `done` holds (at most 20 s).
  template <class Done>
  void run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_one_for(5ms);
    }
    ASSERT_TRUE(done()) << "timed out";
  }
  // Runs an operation to its end on the loop and answers its result.
  template <class T>
  T await(asio::awaitable<T> operation) {
    auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
    run_until([&] { return result.wait_for(0s) == std::future_status::ready; });
    return result.get();
  }
  void await(asio::awaitable<void> operation) {
    auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
    run_until([&] { return result.wait_for(0s) == std::future_status::ready; });
    result.get();
  }
  std::size_t recorded_as(SqliteScheduler& s, const std::string& status) {
    auto runs = await(s.list_executions(100000, std::nullopt));
    return std::count_if(runs.begin(), runs.end(), [&](const json::value& r) { return r.at("status").as_string() == status; });
  }
  // Starts what is due and lets the runs finish as far as they can (`still_running` of them
  // keep running).
  std::size_t tick(SqliteScheduler& s, std::size_t still_running = 0) {
    std::size_t started = await(s.run_due());
    run_until([&] { return recorded_as(s, "running") == still_running; });
    return started;
  }
  json::object job(SqliteScheduler& s, const std::string& id) { return await(s.get_job(id)).value(); }
};

TEST_F(SchedulerTest, RunsDueJobsAndRecordsEachRunNewestFirst) {
  auto s = open();
  const Job echo = await(s->add_job(every_minute("Echo", "echo")));
  const Job broken = await(s->add_job(every_minute("Broken", "broken")));
  const Job gone = await(s->add_job(every_minute("Gone", "no_such_tool")));
  EXPECT_EQ(tick(*s), 0u);  // nothing is due before its first time
  now_ += 60s;
  EXPECT_EQ(tick(*s), 3u);

  auto history = await(s->list_executions(10, std::nullopt));
  ASSERT_EQ(history.size(), 3u);
  std::map<std::string, json::object> by_job;
  for (const auto& e : history) by_job[std::string(e.at("job_id").as_string())] = e.as_object();
  EXPECT_EQ(by_job[echo.id].at("status"), "success");
  EXPECT_EQ(by_job[echo.id].at("output"), R"({"n":1})");
  EXPECT_EQ(by_job[broken.id].at("status"), "failed");
  EXPECT_EQ(by_job[broken.id].at("error"), "the disk is full");
  EXPECT_EQ(by_job[gone.id].at("error"), "Tool 'no_such_tool' is not available");
  EXPECT_GT(history.at(0).at("id").as_int64(), history.at(2).at("id").as_int64());  // newest first

  now_ += 60s;
  tick(*s);
  auto echo_runs = await(s->list_executions(10, echo.id));
  ASSERT_EQ(echo_runs.size(), 2u);
  EXPECT_EQ(echo_runs.at(0).at("started_at"), "2024-05-01T08:02:00.000Z");
  EXPECT_EQ(await(s->list_executions(1, std::nullopt)).size(), 1u);
  EXPECT_EQ(await(s->list_executions(0, std::nullopt)).size(), 0u);
  auto record = job(*s, echo.id);
  EXPECT_EQ(record.at("run_count"), 2);
  EXPECT_EQ(record.at("last_status"), "success");
  EXPECT_EQ(record.at("next_run"), "2024-05-01T08:03:00.000Z");
  EXPECT_FALSE(record.contains("error"));
  EXPECT_EQ(json::value_from(s->stats()), json::parse(R"({"running": false, "total_jobs": 3, "active_jobs": 3, "paused_jobs": 0,
                                        "jobs_running_now": 0, "total_executions": 6, "failed_executions": 4})"));
}

TEST_F(SchedulerTest, NeverRunsAJobTwiceAtOnceAndALongRunDelaysNoOther) {
  auto s = open();
  const Job slow = await(s->add_job(every_minute("Slow", "slow")));
  const Job echo = await(s->add_job(every_minute("Echo", "echo")));
  for (int minute = 1; minute <= 3; ++minute) {
    now_ += 60s;
    tick(*s, 1);
  }
  EXPECT_EQ(std::count(tools_->calls.begin(), tools_->calls.end(), "slow"), 1);
  EXPECT_EQ(std::count(tools_->calls.begin(), tools_->calls.end(), "echo"), 3);
  EXPECT_EQ(job(*s, slow.id).at("running"), true);
  EXPECT_EQ(await(s->list_executions(10, slow.id)).at(0).at("status"), "running");

  tools_->slow_gate->cancel();
  run_until([&] { return recorded_as(*s, "running") == 0; });
  auto run = await(s->list_executions(10, slow.id)).at(0);
  EXPECT_EQ(run.at("status"), "success");
  EXPECT_LT(run.at("output").as_string().size(), 4100u);  // 5000 bytes capped
  EXPECT_TRUE(run.at("output").as_string().ends_with("[output truncated]"));
}

TEST_F(SchedulerTest, PausedJobsDoNotRunAndResumeFromTheNextTime) {
  auto s = open();
  const Job added = await(s->add_job(every_minute("Echo", "echo")));
  EXPECT_TRUE(await(s->pause_job(added.id)));
  now_ += 10min;
  EXPECT_EQ(tick(*s), 0u);
  EXPECT_EQ(job(*s, added.id).at("next_run"), nullptr);
  EXPECT_TRUE(await(s->resume_job(added.id)));
  EXPECT_EQ(tick(*s), 0u);  // the times missed while paused are skipped
  now_ += 60s;
  EXPECT_EQ(tick(*s), 1u);
  EXPECT_FALSE(await(s->pause_job("unknown")));
  EXPECT_FALSE(await(s->resume_job("unknown")));
  EXPECT_FALSE(await(s->remove_job("unknown")));
  EXPECT_TRUE(await(s->remove_job(added.id)));
  EXPECT_FALSE(await(s->remove_job(added.id)));
  EXPECT_EQ(await(s->list_executions(10, added.id)).size(), 1u);  // the history outlives the job
}

TEST_F(SchedulerTest, OfConcurrentChangesToOneJobOnlyOneFindsIt) {
  auto s = open();
  const Job paused = await(s->add_job(every_minute("Paused", "echo")));
  ASSERT_TRUE(await(s->pause_job(paused.id)));
  // Thirty deletes, then a pause and a resume, all waiting for the database at once: the first
  // delete takes the job, and nothing after it finds it.
  std::vector<std::future<bool>> changes;
  for (int i = 0; i < 30; ++i) changes.push_back(asio::co_spawn(io_, s->remove_job(paused.id), asio::use_future));
  changes.push_back(asio::co_spawn(io_, s->pause_job(paused.id), asio::use_future));
  changes.push_back(asio::co_spawn(io_, s->resume_job(paused.id), asio::use_future));
  run_until([&] {
    return std::all_of(changes.begin(), changes.end(), [](auto& f) { return f.wait_for(0s) == std::future_status::ready; });
  });
  std::vector<bool> found;
  for (auto& f : changes) found.push_back(f.get());
  EXPECT_EQ(std::count(found.begin(), found.begin() + 30, true), 1);
  EXPECT_FALSE(found[30]) << "pause";
  EXPECT_FALSE(found[31]) << "resume";

  // A due job deleted while its run waits for the database does not run.
  const Job due = await(s->add_job(every_minute("Due", "echo")));
  now_ += 60s;
  auto removed = asio::co_spawn(io_, s->remove_job(due.id), asio::use_future);
  auto started = asio::co_spawn(io_, s->run_due(), asio::use_future);
  run_until([&] { return removed.wait_for(0s) == std::future_status::ready && started.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(removed.get());
  EXPECT_EQ(started.get(), 0u);
  EXPECT_TRUE(tools_->calls.empty());
  EXPECT_EQ(await(s->list_jobs()).size(), 0u);
  EXPECT_EQ(await(s->list_executions(10, std::nullopt)).size(), 0u);
}

TEST_F(SchedulerTest, JobsSurviveARestartAndAMissedJobRunsOnceAtStart) {
  std::string echo_id, paused_id, never_id;
  {
    auto s = open();
    echo_id = await(s->add_job(every_minute("Echo", "echo"))).id;
    paused_id = await(s->add_job(every_minute("Paused", "echo"))).id;
    await(s->pause_job(paused_id));
    await(s->add_job({"Later", schedule(R"({"type": "daily", "time": "23:00"})"), "echo", {}}));
    never_id = await(s->add_job({"Never", schedule(R"({"type": "interval", "seconds": 10000000000})"), "echo", {}})).id;
  }
  now_ += 2h;  // 120 times missed while down
  auto s = make();
  EXPECT_FALSE(s->running());
  s->start();  // opens the file off the loop, then runs what is due
  run_until([&] { return s->running() && !tools_->calls.empty() && recorded_as(*s, "running") == 0; });
  EXPECT_EQ(await(s->list_jobs()).size(), 4u);
  EXPECT_EQ(job(*s, paused_id).at("paused"), true);
  EXPECT_EQ(job(*s, never_id).at("next_run"), nullptr);  // beyond reach: never due
  EXPECT_EQ(tools_->calls, std::vector<std::string>{"echo"});
  EXPECT_EQ(await(s->list_executions(10, std::nullopt)).size(), 1u);
  EXPECT_EQ(job(*s, echo_id).at("next_run"), "2024-05-01T10:01:00.000Z");
  s->stop();
  EXPECT_FALSE(s->running());
}

TEST_F(SchedulerTest, ARunInterruptedByAStopIsRecordedAsSuch) {
  {
    auto s = open();
    await(s->add_job(every_minute("Slow", "slow")));
    now_ += 60s;
    tick(*s, 1);
  }
  auto s = open();
  EXPECT_EQ(await(s->list_executions(1, std::nullopt)).at(0).at("status"), "interrupted");
}

// Another program holding the write lock on scheduler.db (a second gateway, a backup tool, a
// database browser) delays only the scheduler's statements: the loop keeps answering, the
// opening and the due run are tried again on later ticks, nothing stays "running", and the jobs
// run once the lock is released.
TEST_F(SchedulerTest, ALockHeldByAnotherProgramStallsNeitherTheLoopNorTheTimerForGood) {
  std::string id;
  {
    auto s = open();
    id = await(s->add_job(every_minute("Echo", "echo"))).id;
  }
  now_ += 60s;
  auto other = std::make_unique<sqlite::Database>(SqliteScheduler::default_path());
  auto hold_lock = [&] {
    other->run("BEGIN IMMEDIATE");
    other->run("UPDATE jobs SET name = name");
  };

  // The loop answers a plain timer every 20 ms throughout; the longest gap is kept.
  std::chrono::steady_clock::duration longest_gap{};
  auto last = std::chrono::steady_clock::now();
  asio::steady_timer beat(io_);
  std::function<void()> schedule_beat = [&] {
    beat.expires_after(20ms);
    beat.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      const auto now = std::chrono::steady_clock::now();
      longest_gap = std::max(longest_gap, now - last);
      last = now;
      schedule_beat();
    });
  };
  schedule_beat();
  auto run_for = [&](std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    run_until([&] { return std::chrono::steady_clock::now() >= end; });
  };

  // Locked while the gateway starts: the scheduler is unavailable for now, and says why.
  hold_lock();
  auto s = make(300ms);
  s->start();
  run_until([&] { return s->unavailable_reason().has_value(); });
  run_for(1000ms);  // tried again meanwhile
  EXPECT_FALSE(s->running());
  EXPECT_NE(s->unavailable_reason().value_or("").find("locked"), std::string::npos) << s->unavailable_reason().value_or("");
  EXPECT_TRUE(tools_->calls.empty());
  other->run("COMMIT");
  run_until([&] { return s->running() && tools_->calls.size() == 1 && recorded_as(*s, "success") == 1; });
  EXPECT_EQ(s->unavailable_reason(), std::nullopt);

  // Locked while a job falls due: it does not run, is not left "running", and runs after.
  hold_lock();
  now_ += 60s;
  run_for(1500ms);
  EXPECT_TRUE(s->running());
  EXPECT_EQ(tools_->calls.size(), 1u);
  EXPECT_EQ(job(*s, id).at("running"), false);
  other->run("COMMIT");
  run_until([&] { return tools_->calls.size() == 2 && recorded_as(*s, "success") == 2; });
  beat.cancel();
  EXPECT_LT(longest_gap, 1s) << "the loop waited for the lock";
}

// A damaged file is set aside, with what it held, and the scheduler starts afresh.
TEST_F(SchedulerTest, ADamagedFileIsSetAsideAndAFreshOneMade) {
  const auto file = SqliteScheduler::default_path();
  std::filesystem::create_directories(file.parent_path());
  const std::string garbage(8192, 'x');
  std::ofstream(file, std::ios::binary) << garbage;
  auto s = open();
  EXPECT_EQ(s->unavailable_reason(), std::nullopt);
  EXPECT_TRUE(await(s->list_jobs()).empty());
  const std::string id = await(s->add_job(every_minute("Echo", "echo"))).id;

  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with("scheduler.db.bad-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(aside[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
  s.reset();
  EXPECT_EQ(await(open()->list_jobs()).at(0).at("id").as_string(), id);
}

// A file from a newer version is left as it is; the scheduler runs nothing and says why.
TEST_F(SchedulerTest, AFileFromANewerVersionLeavesTheSchedulerUnavailable) {
  {
    sqlite::Database newer(SqliteScheduler::default_path());
    newer.run("CREATE TABLE jobs (id TEXT PRIMARY KEY, future TEXT)");
    newer.run("PRAGMA user_version = 7");
  }
  auto s = make();
  s->start();
  run_until([&] { return s->unavailable_reason().has_value(); });
  EXPECT_NE(s->unavailable_reason()->find("newer"), std::string::npos) << *s->unavailable_reason();
  EXPECT_FALSE(s->running());
  EXPECT_TRUE(await(s->list_jobs()).empty());
  EXPECT_TRUE(await(s->list_executions(10, std::nullopt)).empty());
  EXPECT_THROW(await(s->get_job("x")), Unavailable);
  EXPECT_THROW(await(s->remove_job("x")), Unavailable);
  EXPECT_THROW(await(s->add_job(every_minute("Echo", "echo"))), Unavailable);
  s.reset();
  EXPECT_EQ(sqlite::Database(SqliteScheduler::default_path()).user_version(), 7);
}

// A stored job whose schedule or arguments cannot be read is listed with its stored fields and
// the reason it does not run, never runs, and can be paused and removed.
TEST_F(SchedulerTest, AJobThatCannotBeLoadedIsListedWithTheReasonAndCanBeRemoved) {
  std::string good, weekly, listed;
  {
    auto s = open();
    good = await(s->add_job(every_minute("Good", "echo"))).id;
    now_ += 1s;
    weekly = await(s->add_job(every_minute("Weekly", "echo"))).id;
    now_ += 1s;
    listed = await(s->add_job(every_minute("Listed", "echo"))).id;
  }
  {
    sqlite::Database edit(SqliteScheduler::default_path());
    edit.run(R"(UPDATE jobs SET schedule = '{"type": "weekly", "day": "mon"}' WHERE id = ?)", weekly);
    edit.run("UPDATE jobs SET arguments = '[1, 2]' WHERE id = ?", listed);
  }
  now_ += 60s;
  auto s = open();
  auto jobs = await(s->list_jobs());
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs.at(0).at("id").as_string(), good);
  EXPECT_FALSE(jobs.at(0).as_object().contains("error"));
  const json::object& broken = jobs.at(1).as_object();
  EXPECT_EQ(broken.at("id").as_string(), weekly);
  EXPECT_EQ(broken.at("name"), "Weekly");
  EXPECT_EQ(broken.at("schedule"), json::parse(R"({"type": "weekly", "day": "mon"})"));
  EXPECT_EQ(broken.at("tool"), "echo");
  EXPECT_NE(broken.at("error").as_string().find("unknown schedule type"), std::string::npos) << broken.at("error");
  EXPECT_EQ(jobs.at(2).at("arguments"), json::parse("[1, 2]"));
  EXPECT_EQ(jobs.at(2).at("error"), "its arguments are not a JSON object");
  EXPECT_EQ(job(*s, weekly).at("error"), broken.at("error"));

  EXPECT_EQ(tick(*s), 1u);  // only the good job runs
  EXPECT_TRUE(await(s->pause_job(weekly)));
  EXPECT_EQ(job(*s, weekly).at("paused"), true);
  EXPECT_TRUE(await(s->remove_job(weekly)));
  EXPECT_TRUE(await(s->remove_job(listed)));
  EXPECT_FALSE(await(s->get_job(weekly)).has_value());
  s.reset();
  EXPECT_EQ(await(open()->list_jobs()).size(), 1u);
}

// Each job keeps its most recent runs; the runs of a deleted job go after 30 days.
TEST_F(SchedulerTest, TheHistoryIsBounded) {
  std::string busy, quiet;
  {
    auto s = open();
    busy = await(s->add_job(every_minute("Busy", "echo"))).id;
    quiet = await(s->add_job(every_minute("Quiet", "echo"))).id;
  }
  {
    sqlite::Database edit(SqliteScheduler::default_path());
    const auto ms = [](TimePoint t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); };
    edit.transaction([&] {
      for (int i = 0; i < 1200; ++i)
        edit.run("INSERT INTO executions (job_id, job_name, started_at, finished_at, status) VALUES (?, 'Busy', ?, ?, 'success')",
                 busy, ms(now_ - 1h), ms(now_ - 1h));
      edit.run("INSERT INTO executions (job_id, job_name, started_at, status) VALUES (?, 'Quiet', ?, 'success')", quiet,
               ms(now_ - 24h * 400));
      edit.run("INSERT INTO executions (job_id, job_name, started_at, status) VALUES ('deleted', 'Old', ?, 'success')",
               ms(now_ - 24h * 31));
      edit.run("INSERT INTO executions (job_id, job_name, started_at, status) VALUES ('deleted', 'Recent', ?, 'success')",
               ms(now_ - 24h * 29));
    });
  }
  auto s = open();
  auto deleted = await(s->list_executions(10, "deleted"));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted.at(0).at("job_name"), "Recent");
  EXPECT_EQ(await(s->list_executions(10, quiet)).size(), 1u);  // a job that exists keeps its old runs

  now_ += 60s;
  tick(*s);
  EXPECT_EQ(await(s->list_executions(5000, busy)).size(), static_cast<std::size_t>(SqliteScheduler::kRunsKeptPerJob));
  EXPECT_EQ(await(s->list_executions(5000, quiet)).size(), 2u);
  EXPECT_EQ(await(s->list_executions(1, busy)).at(0).at("started_at"), "2024-05-01T08:01:00.000Z");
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
  await(s->add_job(every_minute("Big", "printed")));
  now_ += std::chrono::seconds(60);
  tick(*s);
  EXPECT_EQ(tools_->calls, std::vector<std::string>{"printed"});
  EXPECT_EQ(await(s->list_executions(1, std::nullopt)).at(0).at("output"), R"({"n": 12345678901234567890123})");
}

}  // namespace
}  // namespace ostrel::scheduler
