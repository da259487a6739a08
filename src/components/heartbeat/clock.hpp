#pragma once
// Time as the heartbeat sees it: the current moment, the local time of day (quiet hours are the
// user's wall-clock hours) and one pending wake-up. Injectable, so tests drive time by hand.
#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace ostrel::heartbeat {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Minutes since local midnight at `moment` (0..1439).
  virtual int local_minute_of_day(TimePoint moment) const = 0;
  // Calls `wake` once at `moment` (at once when it has passed), replacing any earlier wake-up.
  virtual void wake_at(TimePoint moment, std::function<void()> wake) = 0;
  // Drops the pending wake-up, if any.
  virtual void cancel() = 0;
};

// The system clock, the local time zone, and a timer on `loop`.
std::unique_ptr<Clock> system_clock_on(boost::asio::any_io_executor loop);

}  // namespace ostrel::heartbeat
