#pragma once
// Quiet hours: a local wall-clock window "HH:MM"-"HH:MM" in which no beat runs. A window whose
// start is later than its end crosses midnight ("22:00"-"07:00").
#include <optional>
#include <string_view>

namespace ostrel::heartbeat {

// Minutes since midnight of a time "HH:MM" (00:00 to 23:59, two digits each), or nothing.
std::optional<int> parse_time_of_day(std::string_view text);

struct QuietHours {
  int start = 0;  // minutes since midnight, inclusive
  int end = 0;    // exclusive; equal to start: an empty window
  bool contains(int minute_of_day) const {
    if (start <= end) return minute_of_day >= start && minute_of_day < end;
    return minute_of_day >= start || minute_of_day < end;
  }
};

}  // namespace ostrel::heartbeat
