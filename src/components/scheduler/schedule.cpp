#include "components/scheduler/schedule.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ostrel::scheduler {

namespace json = boost::json;
using std::chrono::system_clock;

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A field's value: a number, or one of `names` (the three-letter month or weekday names, in any
// case) standing for its position plus `first`.
int number(std::string_view text, std::string_view field, const std::vector<std::string_view>& names = {},
           int first = 0) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (text.size() != names[i].size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < text.size() && same; ++c)
      same = std::toupper(static_cast<unsigned char>(text[c])) == names[i][c];
    if (same) return first + static_cast<int>(i);
  }
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
    throw std::invalid_argument("cron " + std::string(field) + ": '" + std::string(text) + "' is not a number");
  return value;
}

// Sets the bits of one cron field; `low`..`high` is the field's range, `names` name its values
// from `low` on.
template <std::size_t N>
void parse_field(std::string_view text, int low, int high, std::string_view field, std::bitset<N>& bits,
                 const std::vector<std::string_view>& names = {}) {
  for (std::string_view item : split(text, ',')) {
    int step = 1;
    if (auto slash = item.find('/'); slash != std::string_view::npos) {
      step = number(item.substr(slash + 1), field);
      if (step < 1) throw std::invalid_argument("cron " + std::string(field) + ": a step must be at least 1");
      item = item.substr(0, slash);
    }
    int from = low, to = high;
    if (item != "*") {
      if (auto dash = item.find('-'); dash != std::string_view::npos) {
        from = number(item.substr(0, dash), field, names, low);
        to = number(item.substr(dash + 1), field, names, low);
      } else {
        from = to = number(item, field, names, low);
        if (step != 1) to = high;  // "5/10": from 5 to the end of the range
      }
    }
    if (from < low || to > high || from > to)
      throw std::invalid_argument("cron " + std::string(field) + ": '" + std::string(text) + "' is outside " +
                                  std::to_string(low) + "-" + std::to_string(high));
    for (int v = from; v <= to; v += step) bits.set(static_cast<std::size_t>(v));
  }
}

const std::vector<std::string_view> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const std::vector<std::string_view> kWeekdayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Schedules work in local wall-clock time, kept as "wall seconds": the broken-down local time
// read as if it were UTC, so calendar steps (next minute, hour, day) are plain additions that no
// clock change disturbs. Instants are seconds since the epoch.
using Seconds = std::int64_t;
constexpr Seconds kDay = 24 * 3600;

// The last whole second a TimePoint can hold; later times are beyond reach.
constexpr Seconds kLastSecond =
    std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max().time_since_epoch()).count() - 1;

Seconds floor_div(Seconds a, Seconds b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::tm fields_of(Seconds wall) {
  std::time_t t = static_cast<std::time_t>(wall);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

Seconds wall_of(Seconds instant) {
  std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  localtime_r(&t, &tm);
  return timegm(&tm);
}

Seconds seconds_of(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The instant the local clock shows `wall`: the first of the two when the clock goes back over
// it, and when the clock jumps over it (summer time starts) the first instant after the jump.
// Nothing when that lies beyond a TimePoint's range.
std::optional<TimePoint> instant_of(Seconds wall) {
  if (wall > kLastSecond + kDay) return std::nullopt;
  std::optional<Seconds> instant;
  for (int dst : {-1, 0, 1}) {
    std::tm tm = fields_of(wall);
    tm.tm_isdst = dst;
    const Seconds candidate = std::mktime(&tm);
    if (wall_of(candidate) == wall && (!instant || candidate < *instant)) instant = candidate;
  }
  if (!instant) {
    // Not a time the clock shows: find the first instant whose wall time is at or after it. A
    // clock's offset from UTC lies within -12 h and +14 h, which bounds the search.
    Seconds low = wall - 15 * 3600, high = wall + 13 * 3600;
    while (low < high) {
      Seconds middle = low + (high - low) / 2;
      if (wall_of(middle) >= wall) high = middle;
      else low = middle + 1;
    }
    instant = low;
  }
  if (*instant > kLastSecond) return std::nullopt;
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(*instant));
}

}  // namespace

CronExpression::CronExpression(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  if (fields.size() != 5)
    throw std::invalid_argument("a cron expression has five fields (minute hour day month weekday), got " +
                                std::to_string(fields.size()));
  parse_field(fields[0], 0, 59, "minute", minutes_);
  parse_field(fields[1], 0, 23, "hour", hours_);
  parse_field(fields[2], 1, 31, "day of month", days_);
  parse_field(fields[3], 1, 12, "month", months_, kMonthNames);
  std::bitset<8> weekdays;
  parse_field(fields[4], 0, 7, "day of week", weekdays, kWeekdayNames);
  for (std::size_t d = 0; d < 7; ++d) weekdays_[d] = weekdays[d];
  if (weekdays[7]) weekdays_.set(0);
  days_restricted_ = fields[2] != "*";
  weekdays_restricted_ = fields[4] != "*";
}

bool CronExpression::day_matches(int day_of_month, int month, int day_of_week) const {
  if (!months_[static_cast<std::size_t>(month)]) return false;
  const bool by_day = days_[static_cast<std::size_t>(day_of_month)];
  const bool by_weekday = weekdays_[static_cast<std::size_t>(day_of_week)];
  if (days_restricted_ && weekdays_restricted_) return by_day || by_weekday;
  return by_day && by_weekday;
}

std::optional<TimePoint> CronExpression::next_after(TimePoint after) const {
  // Walks the wall clock from the minute after `after`: a day, an hour or a minute at a time,
  // whichever field does not match.
  const Seconds start = wall_of(seconds_of(after));
  const Seconds horizon = start + Seconds{8} * 366 * kDay;
  for (Seconds wall = floor_div(start, 60) * 60 + 60; wall <= horizon;) {
    const std::tm tm = fields_of(wall);
    if (!day_matches(tm.tm_mday, tm.tm_mon + 1, tm.tm_wday)) {
      wall = floor_div(wall, kDay) * kDay + kDay;
    } else if (!hours_[static_cast<std::size_t>(tm.tm_hour)]) {
      wall = floor_div(wall, 3600) * 3600 + 3600;
    } else if (!minutes_[static_cast<std::size_t>(tm.tm_min)]) {
      wall += 60;
    } else {
      auto instant = instant_of(wall);
      if (!instant || *instant > after) return instant;
      wall += 60;  // a time skipped by a clock change that resolves to `after` itself: already run
    }
  }
  throw std::invalid_argument("the cron expression never matches a date");
}

Schedule Schedule::from_json(const json::object& definition) {
  const json::value* type = definition.if_contains("type");
  if (type == nullptr || !type->is_string())
    throw std::invalid_argument("a schedule needs a \"type\": \"interval\", \"daily\" or \"cron\"");
  Schedule schedule;
  if (*type == "interval") {
    const json::value* seconds = definition.if_contains("seconds");
    if (seconds == nullptr || !seconds->is_int64() || seconds->get_int64() < 1)
      throw std::invalid_argument("an interval schedule needs \"seconds\", a whole number of at least 1");
    schedule.kind_ = Kind::interval;
    schedule.seconds_ = seconds->get_int64();
  } else if (*type == "daily") {
    const json::value* time = definition.if_contains("time");
    int hour = -1, minute = -1;
    char end = 0;
    if (time == nullptr || !time->is_string() ||
        std::sscanf(std::string(time->get_string()).c_str(), "%2d:%2d%c", &hour, &minute, &end) != 2 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59)
      throw std::invalid_argument("a daily schedule needs \"time\" as HH:MM (00:00 to 23:59)");
    schedule.kind_ = Kind::daily;
    schedule.hour_ = hour;
    schedule.minute_ = minute;
  } else if (*type == "cron") {
    const json::value* expression = definition.if_contains("expression");
    if (expression == nullptr || !expression->is_string())
      throw std::invalid_argument("a cron schedule needs \"expression\" with five fields");
    schedule.kind_ = Kind::cron;
    schedule.expression_ = std::string(expression->get_string());
    CronExpression(schedule.expression_).next_after(system_clock::now());  // refuses one that never matches
  } else {
    throw std::invalid_argument("unknown schedule type \"" + std::string(type->get_string()) +
                                "\": use \"interval\", \"daily\" or \"cron\"");
  }
  return schedule;
}

json::object Schedule::to_json() const {
  switch (kind_) {
    case Kind::interval: return {{"type", "interval"}, {"seconds", seconds_}};
    case Kind::daily: {
      char time[8];
      std::snprintf(time, sizeof time, "%02d:%02d", hour_, minute_);
      return {{"type", "daily"}, {"time", time}};
    }
    case Kind::cron: return {{"type", "cron"}, {"expression", expression_}};
  }
  return {};
}

std::string Schedule::describe() const {
  switch (kind_) {
    case Kind::interval: return "every " + std::to_string(seconds_) + " seconds";
    case Kind::daily: return "daily at " + std::string(to_json().at("time").get_string());
    case Kind::cron: return "cron " + expression_;
  }
  return {};
}

std::optional<TimePoint> Schedule::next_after(TimePoint after) const {
  switch (kind_) {
    case Kind::interval: {
      // Saturating: a run further away than a TimePoint reaches never comes.
      const Seconds now = seconds_of(after);
      if (now > kLastSecond || seconds_ > kLastSecond - now) return std::nullopt;
      return after + std::chrono::seconds(seconds_);
    }
    case Kind::daily: {
      // Compared on the wall clock, so a time the clock shows twice runs once, and a time it
      // skips (run at the end of the jump) is not run again from there.
      const Seconds wall = wall_of(seconds_of(after));
      const Seconds time = Seconds{hour_} * 3600 + Seconds{minute_} * 60;
      Seconds next = floor_div(wall, kDay) * kDay + time;
      if (next <= wall) next += kDay;
      return instant_of(next);
    }
    case Kind::cron: return CronExpression(expression_).next_after(after);
  }
  return std::nullopt;
}

}  // namespace ostrel::scheduler
