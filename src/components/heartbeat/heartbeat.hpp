#pragma once
// The heartbeat loop that wakes the agent on a timer: every `interval_seconds` it hands the
// agent side the beat prompt, outside the quiet hours and at most `max_consecutive` times in a
// row before it waits for the user.
#include "components/config/config.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::heartbeat {

// The heartbeat's state as the gateway status and the heartbeat routes show it; times are ISO
// 8601 UTC.
struct HeartbeatStatus {
  bool enabled = false;
  bool running = false;
  std::int64_t interval_seconds = 0;
  std::optional<std::string> quiet_hours_start;
  std::optional<std::string> quiet_hours_end;
  std::int64_t max_consecutive = 0;
  std::int64_t beats = 0;
  std::int64_t consecutive = 0;
  bool paused = false;
  std::optional<std::string> last_beat;
  std::optional<std::string> next_beat;
  boost::json::value last_result;
};
BOOST_DESCRIBE_STRUCT(HeartbeatStatus, (),
                      (enabled, running, interval_seconds, quiet_hours_start, quiet_hours_end, max_consecutive, beats,
                       consecutive, paused, last_beat, next_beat, last_result))

class Heartbeat {
 public:
  virtual ~Heartbeat() = default;
  virtual HeartbeatStatus status() = 0;
  // True from start() until stop(), also while paused by the consecutive limit.
  virtual bool running() const = 0;
  // Takes the configuration's heartbeat section. Counts as a user action: a loop paused by the
  // consecutive limit starts counting again.
  virtual void update_config(const config::HeartbeatSection& settings) = 0;
  // Starts the loop (a running loop starts over: the count resets and the next beat is one
  // interval away). Not awaited.
  virtual void start() = 0;
  virtual void stop() = 0;
};

// The agent side that runs a beat: given the prompt and the operations it must not perform
// meanwhile, it answers a short account of what it did.
class BeatRunner {
 public:
  virtual ~BeatRunner() = default;
  virtual boost::asio::awaitable<std::string> run_beat(std::string prompt, std::vector<std::string> blocked_ops) = 0;
};

}  // namespace ostrel::heartbeat
