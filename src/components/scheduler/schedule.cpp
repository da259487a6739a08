#include "components/scheduler/schedule.hpp"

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

int number(std::string_view text, std::string_view field) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
    throw std::invalid_argument("cron " + std::string(field) + ": '" + std::string(text) + "' is not a number");
  return value;
}

// Sets the bits of one cron field; `low`..`high` is the field's range.
template <std::size_t N>
void parse_field(std::string_view text, int low, int high, std::string_view field, std::bitset<N>& bits) {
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
        from = number(item.substr(0, dash), field);
        to = number(item.substr(dash + 1), field);
      } else {
        from = to = number(item, field);
        if (step != 1) to = high;  // "5/10": from 5 to the end of the range
      }
    }
    if (from < low || to > high || from > to)
      throw std::invalid_argument("cron " + std::string(field) + ": '" + std::string(text) + "' is outside " +
                                  std::to_string(low) + "-" + std::to_string(high));
    for (int v = from; v <= to; v += step) bits.set(static_cast<std::size_t>(v));
  }
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Normalises a broken-down local time after a field was moved past its range.
std::time_t normalise(std::tm& tm) {
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  tm = local_time(t);
  return t;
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
  parse_field(fields[3], 1, 12, "month", months_);
  std::bitset<8> weekdays;
  parse_field(fields[4], 0, 7, "day of week", weekdays);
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

TimePoint CronExpression::next_after(TimePoint after) const {
  std::time_t start = system_clock::to_time_t(after);
  std::tm tm = local_time(start);
  tm.tm_sec = 0;
  tm.tm_min += 1;
  std::time_t t = normalise(tm);
  const std::time_t horizon = start + std::time_t{8} * 366 * 24 * 3600;
  while (t <= horizon) {
    if (!day_matches(tm.tm_mday, tm.tm_mon + 1, tm.tm_wday)) {
      tm.tm_mday += 1;
      tm.tm_hour = 0;
      tm.tm_min = 0;
    } else if (!hours_[static_cast<std::size_t>(tm.tm_hour)]) {
      tm.tm_hour += 1;
      tm.tm_min = 0;
    } else if (!minutes_[static_cast<std::size_t>(tm.tm_min)]) {
      tm.tm_min += 1;
    } else {
      return system_clock::from_time_t(t);
    }
    t = normalise(tm);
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

TimePoint Schedule::next_after(TimePoint after) const {
  switch (kind_) {
    case Kind::interval: return after + std::chrono::seconds(seconds_);
    case Kind::daily: {
      std::time_t start = system_clock::to_time_t(after);
      std::tm tm = local_time(start);
      tm.tm_hour = hour_;
      tm.tm_min = minute_;
      tm.tm_sec = 0;
      std::time_t t = normalise(tm);
      if (system_clock::from_time_t(t) <= after) {
        tm.tm_mday += 1;
        tm.tm_hour = hour_;
        tm.tm_min = minute_;
        tm.tm_sec = 0;
        t = normalise(tm);
      }
      return system_clock::from_time_t(t);
    }
    case Kind::cron: return CronExpression(expression_).next_after(after);
  }
  return after;
}

}  // namespace ostrel::scheduler
