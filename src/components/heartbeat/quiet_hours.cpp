/*
 * Parses a strict "HH:MM" into minutes since midnight.
 */
#include "components/heartbeat/quiet_hours.hpp"

namespace ostrel::heartbeat {

std::optional<int> parse_time_of_day(std::string_view text) {
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  // Exactly five characters, so "7:30" and "07:30:00" fail; "22:15" gives 1335.
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return std::nullopt;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

}  // namespace ostrel::heartbeat
