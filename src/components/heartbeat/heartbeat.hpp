#pragma once
// The heartbeat loop that wakes the agent on a timer: every `interval_seconds` it hands the
// agent side the beat prompt, outside the quiet hours and at most `max_consecutive` times in a
// row before it waits for the user.
#include "components/config/config.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace ostrel::heartbeat {

class Heartbeat {
 public:
  virtual ~Heartbeat() = default;
  // enabled, running, interval_seconds, quiet_hours_start, quiet_hours_end, max_consecutive,
  // beats, consecutive, paused, last_beat, next_beat (ISO 8601 UTC or null), last_result.
  virtual boost::json::value status(boost::json::storage_ptr sp = {}) = 0;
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
