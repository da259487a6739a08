/*
 * Drives the heartbeat loop on the event loop. wait_from arms the clock's one wake-up an interval
 * after a given moment. beat, when it fires, pauses, skips or hands the prompt to the runner, and
 * re-arms in every case except when stopped or paused. Wake-up and completion callbacks hold only
 * a weak reference, so after destruction they do nothing. in_flight_ allows one run at a time, and
 * finish_beat clears it when the spawned coroutine ends. status reports the counters, the last
 * result and UTC times.
 */
#include "components/heartbeat/default_heartbeat.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <string>
#include <utility>

namespace ostrel::heartbeat {

namespace json = boost::json;

namespace {

// Gives nothing when there is no moment; fractions of a second are dropped, e.g. the epoch itself
// gives "1970-01-01T00:00:00Z", which fits easily in the 32-byte buffer.
std::optional<std::string> iso_utc(const std::optional<TimePoint>& moment) {
  if (!moment) return std::nullopt;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*moment);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text);
}

json::object skipped(std::string_view reason) { return {{"status", "skipped"}, {"reason", reason}}; }

}  // namespace

DefaultHeartbeat::DefaultHeartbeat(boost::asio::any_io_executor loop, std::unique_ptr<Clock> clock,
                                   config::HeartbeatSection settings, std::shared_ptr<BeatRunner> runner)
    : loop_(std::move(loop)), clock_(std::move(clock)), runner_(std::move(runner)) {
  // Only stores and checks the settings; no wake-up is armed until start().
  take_settings(settings);
}

// Cancelling bumps the clock's generation, so a wake-up that already fired never reaches this
// object's beat.
DefaultHeartbeat::~DefaultHeartbeat() { clock_->cancel(); }

void DefaultHeartbeat::take_settings(const config::HeartbeatSection& settings) {
  settings_ = settings;
  // Cleared first, so missing or malformed bounds never leave an earlier window in force.
  quiet_hours_.reset();
  if (!settings.quiet_hours_start || !settings.quiet_hours_end) return;  // a window needs both bounds
  auto start = parse_time_of_day(*settings.quiet_hours_start);
  auto end = parse_time_of_day(*settings.quiet_hours_end);
  if (start && end) {
    quiet_hours_ = QuietHours{*start, *end};
  } else {
    spdlog::warn("heartbeat: quiet hours \"{}\" to \"{}\" are not times HH:MM; beats run at any hour",
                 *settings.quiet_hours_start, *settings.quiet_hours_end);
  }
}

HeartbeatStatus DefaultHeartbeat::status() {
  return {settings_.enabled,        running_,
          settings_.interval_seconds, settings_.quiet_hours_start,
          settings_.quiet_hours_end,  settings_.max_consecutive,
          beats_,                    consecutive_,
          paused_,                   iso_utc(last_beat_),
          iso_utc(next_beat_),       last_result_};
}

void DefaultHeartbeat::update_config(const config::HeartbeatSection& settings) {
  // Compared before take_settings overwrites settings_.
  const bool interval_changed = settings.interval_seconds != settings_.interval_seconds;
  take_settings(settings);
  consecutive_ = 0;  // the user changed the settings: they are here
  if (!running_) return;
  if (paused_) {
    paused_ = false;
    wait_from(clock_->now());
  } else if (interval_changed) {
    // E.g. a wait began at 10:00 with 600 s; changing to 300 s at 10:02 moves the beat to 10:05,
    // and a moment already passed wakes at once.
    wait_from(wait_began_);  // the current wait, measured with the new interval
  }
}

void DefaultHeartbeat::start() {
  settings_.enabled = true;  // a loop that runs is one that should
  running_ = true;
  paused_ = false;
  consecutive_ = 0;
  wait_from(clock_->now());
}

void DefaultHeartbeat::stop() {
  settings_.enabled = false;
  running_ = false;
  paused_ = false;
  next_beat_.reset();
  clock_->cancel();
}

void DefaultHeartbeat::wait_from(TimePoint began) {
  wait_began_ = began;
  // Clamped to at least one second, so an interval of 0 or less cannot re-arm for the same instant
  // in a loop.
  next_beat_ = began + std::chrono::seconds(std::max(settings_.interval_seconds, 1));
  clock_->wake_at(*next_beat_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->beat();
  });
}

bool DefaultHeartbeat::in_quiet_hours(TimePoint moment) const {
  return quiet_hours_ && quiet_hours_->contains(clock_->local_minute_of_day(moment));
}

void DefaultHeartbeat::beat() {
  if (!running_) return;
  const TimePoint now = clock_->now();
  next_beat_.reset();
  // Reached when the limit was lowered, or when max_consecutive is 0, which pauses before any run;
  // nothing is re-armed, so only update_config or start resumes.
  if (consecutive_ >= settings_.max_consecutive) {
    paused_ = true;  // waits for the user
    return;
  }
  if (in_quiet_hours(now)) {
    last_result_ = skipped("Quiet hours");
    wait_from(now);
    return;
  }
  // Skipped beats count neither in beats_ nor in consecutive_.
  if (in_flight_) {
    last_result_ = skipped("The previous beat is still running");
    wait_from(now);
    return;
  }
  ++beats_;
  ++consecutive_;
  last_beat_ = now;
  // E.g. with max_consecutive 3, the third beat still runs, but no fourth wake-up is armed.
  if (consecutive_ >= settings_.max_consecutive) paused_ = true;
  else wait_from(now);

  if (!runner_) {
    last_result_ = skipped("No agent is connected to run the beat");
    return;
  }
  // Set before spawning; only finish_beat clears it, so a run that never finishes makes every
  // later beat skip.
  in_flight_ = true;
  last_result_ = json::object{{"status", "running"}};
  boost::asio::co_spawn(loop_, runner_->run_beat(settings_.prompt, settings_.blocked_ops),
                        [weak = weak_from_this()](std::exception_ptr failure, std::string response) {
                          auto self = weak.lock();
                          if (!self) return;
                          if (!failure) {
                            self->finish_beat({{"status", "completed"}, {"response", std::move(response)}});
                            return;
                          }
                          try {
                            // Rethrown only to read its message into the result.
                            std::rethrow_exception(failure);
                          } catch (const std::exception& e) {
                            self->finish_beat({{"status", "failed"}, {"error", e.what()}});
                          } catch (...) {
                            self->finish_beat({{"status", "failed"}, {"error", "unknown error"}});
                          }
                        });
}

void DefaultHeartbeat::finish_beat(json::object result) {
  in_flight_ = false;
  // The next beat was already armed in beat; finishing does not change its timing.
  last_result_ = std::move(result);
}

}  // namespace ostrel::heartbeat
