/*
 * Checks request records beyond their types, adding each problem to a shared errors array in the
 * shape the http::records helpers build, with a loc path that starts at "body". Checks collect
 * rather than stop, so one request reports every bad field, in the order the checks run.
 * HeartbeatUpdate checks its counts and quiet-hours bounds; ConfigUpdate checks only the
 * quiet-hours bounds inside a patch's heartbeat section.
 */
#include "gateway/records.hpp"

#include "components/heartbeat/quiet_hours.hpp"

#include <climits>

namespace ostrel::gateway {

namespace json = boost::json;
using http::records::at_least_error;
using http::records::at_most_error;
using http::records::field_error;

namespace {

// An absent value passes, and each field gives at most one error. The accepted range is [min,
// INT_MAX]: interval_seconds 0 with min 1 gives an at_least error carrying 1 and 0.
void check_range(const std::optional<std::int64_t>& value, const char* field, std::int64_t min, json::array& errors) {
  if (!value) return;
  const json::array loc{"body", field};
  if (*value < min) errors.push_back(at_least_error(loc, min, *value));
  else if (*value > INT_MAX) errors.push_back(at_most_error(loc, INT_MAX, *value));
}

// A quiet-hours bound: "" (none) or "HH:MM".
void check_time_of_day(const std::optional<std::string>& value, json::array loc, json::array& errors) {
  // The pattern is used only in the error's message and ctx; parse_time_of_day decides whether a
  // value is accepted.
  constexpr std::string_view kPattern = "^$|^([01][0-9]|2[0-3]):[0-5][0-9]$";
  // A missing or empty value means no bound and passes.
  if (!value || value->empty() || heartbeat::parse_time_of_day(*value)) return;
  json::object e = field_error("string_pattern_mismatch", std::move(loc),
                               "String should match pattern '" + std::string(kPattern) + "'", json::string(*value));
  e["ctx"] = json::object{{"pattern", kPattern}};
  errors.push_back(std::move(e));
}

}  // namespace

void HeartbeatUpdate::check(const HeartbeatUpdate& update, json::array& errors) {
  check_range(update.interval_seconds, "interval_seconds", 1, errors);
  check_time_of_day(update.quiet_hours_start, json::array{"body", "quiet_hours_start"}, errors);
  check_time_of_day(update.quiet_hours_end, json::array{"body", "quiet_hours_end"}, errors);
  // The minimum here is 0, so zero is accepted, unlike interval_seconds.
  check_range(update.max_consecutive, "max_consecutive", 0, errors);
}

void ConfigUpdate::check(const ConfigUpdate& update, json::array& errors) {
  // Only patch.heartbeat is looked at; a patch without it, or with a non-object there, adds no
  // error.
  const json::value* section = update.patch.if_contains("heartbeat");
  if (section == nullptr || !section->is_object()) return;
  // The loc path goes down to the nested bound, such as body.patch.heartbeat.quiet_hours_start.
  for (const char* field : {"quiet_hours_start", "quiet_hours_end"}) {
    const json::value* bound = section->get_object().if_contains(field);
    // Text only: any other kind is the configuration's to refuse, with its own message.
    if (bound != nullptr && bound->is_string())
      check_time_of_day(std::string(bound->get_string()), json::array{"body", "patch", "heartbeat", field}, errors);
  }
}

}  // namespace ostrel::gateway
