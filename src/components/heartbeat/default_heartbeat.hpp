#pragma once
// The gateway's heartbeat: a timer on the event loop. Each beat hands the prompt and the blocked
// operations to the agent side; without one, the beat is recorded as skipped with the reason.
// Beats in the quiet hours are skipped; after `max_consecutive` beats in a row the loop pauses
// until a user action (update_config, start) or a restart resets the count.
#include "components/heartbeat/clock.hpp"
#include "components/heartbeat/heartbeat.hpp"
#include "components/heartbeat/quiet_hours.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace ostrel::heartbeat {

class DefaultHeartbeat final : public Heartbeat, public std::enable_shared_from_this<DefaultHeartbeat> {
 public:
  // `runner` may be null: no agent is connected to run beats. Build with std::make_shared.
  DefaultHeartbeat(boost::asio::any_io_executor loop, std::unique_ptr<Clock> clock, config::HeartbeatSection settings,
                   std::shared_ptr<BeatRunner> runner);
  ~DefaultHeartbeat() override;

  HeartbeatStatus status() override;
  bool running() const override { return running_; }
  void update_config(const config::HeartbeatSection& settings) override;
  void start() override;
  void stop() override;

 private:
  void take_settings(const config::HeartbeatSection& settings);
  void wait_from(TimePoint began);
  void beat();
  bool in_quiet_hours(TimePoint moment) const;
  void finish_beat(boost::json::object result);

  boost::asio::any_io_executor loop_;
  std::unique_ptr<Clock> clock_;
  std::shared_ptr<BeatRunner> runner_;
  config::HeartbeatSection settings_;
  std::optional<QuietHours> quiet_hours_;

  bool running_ = false;
  bool paused_ = false;     // the consecutive limit was reached
  bool in_flight_ = false;  // the agent side is still running the last beat
  std::int64_t beats_ = 0;
  std::int64_t consecutive_ = 0;
  TimePoint wait_began_{};
  std::optional<TimePoint> last_beat_;
  std::optional<TimePoint> next_beat_;
  boost::json::value last_result_ = nullptr;
};

}  // namespace ostrel::heartbeat
