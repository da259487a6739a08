#pragma once
// When a scheduled job runs: every so many seconds, daily at a local time, or by a five-field
// cron expression (minute hour day-of-month month day-of-week, local time).
#include <boost/json/object.hpp>

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::scheduler {

using TimePoint = std::chrono::system_clock::time_point;

// A parsed cron expression. Each field takes "*", a number, a range "a-b", a step "*/n" or
// "a-b/n", and lists of these separated by commas; day-of-week 0 and 7 are Sunday. Months may
// be named JAN-DEC and weekdays SUN-SAT, in any case. When both day fields are restricted, a
// day matching either one qualifies (the classic cron rule).
//
// Times are local wall-clock times. A time that does not exist because the clock jumps forward
// (the hour skipped when summer time starts) runs at the first existing minute after the jump;
// a time that occurs twice when the clock goes back runs once, the first time.
class CronExpression {
 public:
  // Throws std::invalid_argument naming what is wrong.
  explicit CronExpression(const std::string& text);
  // The first whole minute strictly after `after` that matches, in local time; nothing when
  // that lies beyond the times a TimePoint can hold (the job then never runs again). Throws
  // std::invalid_argument when no date in the next eight years matches ("0 0 31 2 *").
  std::optional<TimePoint> next_after(TimePoint after) const;

 private:
  bool day_matches(int day_of_month, int month, int day_of_week) const;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;      // 1..31
  std::bitset<13> months_;    // 1..12
  std::bitset<7> weekdays_;   // 0 (Sunday)..6
  bool days_restricted_ = false;
  bool weekdays_restricted_ = false;
};

// The stored form is a JSON object:
//   {"type": "interval", "seconds": 3600}
//   {"type": "daily", "time": "07:30"}
//   {"type": "cron", "expression": "*/15 9-17 * * 1-5"}
class Schedule {
 public:
  // Throws std::invalid_argument with a message for the user when the object is not one of
  // the forms above.
  static Schedule from_json(const boost::json::object& definition);
  boost::json::object to_json() const;
  // "every 3600 seconds", "daily at 07:30", "cron */15 9-17 * * 1-5"
  std::string describe() const;
  // The first run time strictly after `after`; nothing when it lies beyond the times a
  // TimePoint can hold (an interval of centuries), so such a run never comes.
  std::optional<TimePoint> next_after(TimePoint after) const;

 private:
  enum class Kind { interval, daily, cron };
  Kind kind_ = Kind::interval;
  std::int64_t seconds_ = 0;
  int hour_ = 0, minute_ = 0;
  std::string expression_;
};

}  // namespace ostrel::scheduler
