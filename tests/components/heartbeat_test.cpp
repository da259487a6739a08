// The heartbeat loop driven by a clock moved by hand: the interval, quiet hours (also across
// midnight), the consecutive limit, and what each beat hands the agent side.
#include "components/heartbeat/default_heartbeat.hpp"
#include "components/heartbeat/quiet_hours.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <stdexcept>

namespace ostrel::heartbeat {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Time that moves only when the test says so; local time is UTC.
class ManualClock : public Clock {
 public:
  struct Now {
    TimePoint moment;
    TimePoint wake_moment;
    std::function<void()> wake;
  };
  explicit ManualClock(std::shared_ptr<Now> now) : now_(std::move(now)) {}
  TimePoint now() const override { return now_->moment; }
  int local_minute_of_day(TimePoint moment) const override {
    const auto since_midnight = moment.time_since_epoch() % std::chrono::days(1);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count());
  }
  void wake_at(TimePoint moment, std::function<void()> wake) override {
    now_->wake_moment = moment;
    now_->wake = std::move(wake);
  }
  void cancel() override { now_->wake = nullptr; }

 private:
  std::shared_ptr<Now> now_;
};

struct RecordingRunner : BeatRunner {
  std::vector<std::string> prompts;
  std::vector<std::vector<std::string>> blocked;
  bool fail = false;
  boost::asio::awaitable<std::string> run_beat(std::string prompt, std::vector<std::string> blocked_ops) override {
    prompts.push_back(prompt);
    blocked.push_back(blocked_ops);
    if (fail) throw std::runtime_error("model unreachable");
    co_return "nothing to do";
  }
};

// 2026-12-12 at `hh:mm` UTC.
TimePoint at(int hh, int mm) {
  return std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) + std::chrono::hours(hh) + std::chrono::minutes(mm);
}

class HeartbeatLoop : public ::testing::Test {
 protected:
  std::shared_ptr<DefaultHeartbeat> make(config::HeartbeatSection settings, std::shared_ptr<BeatRunner> runner) {
    return std::make_shared<DefaultHeartbeat>(io_.get_executor(), std::make_unique<ManualClock>(now_), settings,
                                              std::move(runner));
  }
  // Moves time forward, firing each wake-up that falls due on the way, and runs what it started.
  void advance(std::chrono::seconds by) {
    const TimePoint until = now_->moment + by;
    while (now_->wake && now_->wake_moment <= until) {
      now_->moment = std::max(now_->moment, now_->wake_moment);  // an overdue wake-up fires at once
      auto wake = std::exchange(now_->wake, nullptr);
      wake();
      io_.poll();
      io_.restart();
    }
    now_->moment = until;
  }
  json::object status(Heartbeat& heartbeat) { return json::value_from(heartbeat.status()).as_object(); }

  boost::asio::io_context io_;
  std::shared_ptr<ManualClock::Now> now_ = std::make_shared<ManualClock::Now>(ManualClock::Now{at(12, 0), {}, {}});
};

TEST_F(HeartbeatLoop, BeatsEveryIntervalAndHandsThePromptToTheAgentSide) {
  config::HeartbeatSection settings;
  settings.interval_seconds = 600;
  settings.max_consecutive = 100;
  settings.prompt = "Anything due?";
  settings.blocked_ops = {"shell"};
  auto runner = std::make_shared<RecordingRunner>();
  auto heartbeat = make(settings, runner);
  EXPECT_EQ(status(*heartbeat).at("next_beat"), nullptr);

  heartbeat->start();
  EXPECT_TRUE(heartbeat->running());
  EXPECT_EQ(status(*heartbeat).at("next_beat"), "2026-12-12T12:10:00Z");
  advance(599s);
  EXPECT_EQ(status(*heartbeat).at("beats"), 0);
  advance(1s);
  auto s = status(*heartbeat);
  EXPECT_EQ(s.at("beats"), 1);
  EXPECT_EQ(s.at("last_beat"), "2026-12-12T12:10:00Z");
  EXPECT_EQ(s.at("next_beat"), "2026-12-12T12:20:00Z");
  EXPECT_EQ(s.at("last_result"), (json::object{{"status", "completed"}, {"response", "nothing to do"}}));
  EXPECT_EQ(runner->prompts, std::vector<std::string>{"Anything due?"});
  EXPECT_EQ(runner->blocked, std::vector<std::vector<std::string>>{{"shell"}});

  runner->fail = true;
  advance(600s);
  EXPECT_EQ(status(*heartbeat).at("last_result"), (json::object{{"status", "failed"}, {"error", "model unreachable"}}));

  heartbeat->stop();
  advance(3600s);
  s = status(*heartbeat);
  EXPECT_EQ(s.at("running"), false);
  EXPECT_EQ(s.at("enabled"), false);
  EXPECT_EQ(s.at("beats"), 2);
  EXPECT_EQ(s.at("next_beat"), nullptr);
}

TEST_F(HeartbeatLoop, WithoutAnAgentBeatsAreRecordedAsSkipped) {
  config::HeartbeatSection settings;
  settings.interval_seconds = 60;
  auto heartbeat = make(settings, nullptr);
  heartbeat->start();
  advance(60s);
  auto s = status(*heartbeat);
  EXPECT_EQ(s.at("beats"), 1);
  EXPECT_EQ(s.at("last_result"), (json::object{{"status", "skipped"}, {"reason", "No agent is connected to run the beat"}}));
}

TEST(QuietHours, WindowsMayCrossMidnight) {
  struct Case {
    QuietHours window;
    int minute;
    bool quiet;
  };
  const QuietHours night{22 * 60, 7 * 60}, lunch{12 * 60, 13 * 60}, none{9 * 60, 9 * 60};
  const std::vector<Case> cases = {
      {night, 21 * 60 + 59, false}, {night, 22 * 60, true}, {night, 23 * 60 + 59, true}, {night, 0, true},
      {night, 6 * 60 + 59, true},   {night, 7 * 60, false}, {lunch, 12 * 60 + 30, true}, {lunch, 13 * 60, false},
      {lunch, 11 * 60, false},      {none, 9 * 60, false},
  };
  for (const auto& [window, minute, quiet] : cases)
    EXPECT_EQ(window.contains(minute), quiet) << window.start << "-" << window.end << " at " << minute;

  EXPECT_EQ(parse_time_of_day("00:00"), 0);
  EXPECT_EQ(parse_time_of_day("23:59"), 23 * 60 + 59);
  for (auto bad : {"24:00", "7:30", "07:60", "0730", "07:3a", " 07:30", ""}) EXPECT_EQ(parse_time_of_day(bad), std::nullopt) << bad;
}

TEST_F(HeartbeatLoop, SkipsBeatsInQuietHoursAcrossMidnight) {
  now_->moment = at(21, 0);
  config::HeartbeatSection settings;
  settings.interval_seconds = 3600;
  settings.max_consecutive = 100;
  settings.quiet_hours_start = "22:00";
  settings.quiet_hours_end = "07:00";
  auto runner = std::make_shared<RecordingRunner>();
  auto heartbeat = make(settings, runner);
  heartbeat->start();
  advance(std::chrono::hours(9));  // 22:00, 23:00, 00:00 ... 06:00: all quiet
  auto s = status(*heartbeat);
  EXPECT_EQ(s.at("beats"), 0);
  EXPECT_EQ(s.at("last_result"), (json::object{{"status", "skipped"}, {"reason", "Quiet hours"}}));
  EXPECT_EQ(s.at("next_beat"), "2026-12-13T07:00:00Z");
  advance(std::chrono::hours(1));
  s = status(*heartbeat);
  EXPECT_EQ(s.at("beats"), 1);
  EXPECT_EQ(s.at("last_beat"), "2026-12-13T07:00:00Z");
  EXPECT_EQ(runner->prompts.size(), 1u);
}

TEST_F(HeartbeatLoop, PausesAfterTheConsecutiveLimitUntilTheUserActs) {
  config::HeartbeatSection settings;
  settings.interval_seconds = 60;
  settings.max_consecutive = 2;
  auto runner = std::make_shared<RecordingRunner>();
  auto heartbeat = make(settings, runner);
  heartbeat->start();
  advance(600s);
  auto s = status(*heartbeat);
  EXPECT_EQ(s.at("beats"), 2);
  EXPECT_EQ(s.at("consecutive"), 2);
  EXPECT_EQ(s.at("paused"), true);
  EXPECT_EQ(s.at("running"), true);
  EXPECT_EQ(s.at("next_beat"), nullptr);

  heartbeat->update_config(settings);  // a user action resets the count
  EXPECT_EQ(status(*heartbeat).at("next_beat"), "2026-12-12T12:11:00Z");
  advance(600s);
  s = status(*heartbeat);
  EXPECT_EQ(s.at("beats"), 4);
  EXPECT_EQ(s.at("paused"), true);

  heartbeat->start();  // so does starting again
  advance(60s);
  EXPECT_EQ(status(*heartbeat).at("beats"), 5);

  settings.max_consecutive = 0;  // no beat at all
  heartbeat->update_config(settings);
  advance(600s);
  EXPECT_EQ(status(*heartbeat).at("beats"), 5);
  EXPECT_EQ(status(*heartbeat).at("paused"), true);
  EXPECT_EQ(runner->prompts.size(), 5u);
}

TEST_F(HeartbeatLoop, ANewIntervalAppliesToTheCurrentWait) {
  config::HeartbeatSection settings;
  settings.interval_seconds = 3600;
  auto heartbeat = make(settings, nullptr);
  heartbeat->start();
  advance(600s);
  settings.interval_seconds = 900;
  heartbeat->update_config(settings);
  EXPECT_EQ(status(*heartbeat).at("next_beat"), "2026-12-12T12:15:00Z");
  settings.interval_seconds = 60;  // already overdue: beats at once
  heartbeat->update_config(settings);
  advance(0s);
  EXPECT_EQ(status(*heartbeat).at("beats"), 1);
}

// The real clock: the timer on the loop wakes the heartbeat.
TEST(HeartbeatTimer, BeatsOnTheEventLoop) {
  boost::asio::io_context io;
  config::HeartbeatSection settings;
  settings.interval_seconds = 1;
  auto heartbeat = std::make_shared<DefaultHeartbeat>(io.get_executor(), system_clock_on(io.get_executor()), settings, nullptr);
  heartbeat->start();
  io.run_for(1500ms);
  EXPECT_EQ(heartbeat->status().beats, 1);
  heartbeat->stop();
  io.restart();
  io.run_for(1200ms);
  EXPECT_EQ(heartbeat->status().beats, 1);
}

}  // namespace
}  // namespace ostrel::heartbeat
