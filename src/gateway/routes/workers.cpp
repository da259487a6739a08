#include "gateway/routes/workers.hpp"

#include "gateway/records.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ostrel::gateway::routes {

namespace {

workers::WorkerPool& require_pool(const AppState& state) {
  if (!state.worker_pool) throw HttpError(500, "Worker pool not initialized");
  return *state.worker_pool;
}

// A decimal whole number of any size, saturated to 64 bits ("  -12 ", "+4", "99999999999999999999").
std::optional<std::int64_t> whole_number_text(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (auto value = http::records::parse_integer_text(text)) return negative ? -*value : *value;
  return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A worker limit as the screens send it: a number (a fraction is dropped), a text holding a whole
// number, or a truth value (1 or 0). Anything else is refused, naming patch.<key>.
std::int64_t worker_limit(const json::value& value, std::string_view key) {
  // 2^63: the first double beyond the 64-bit range (converting it, or more, is undefined).
  constexpr double kBeyond = 9223372036854775808.0;
  const json::array loc{"body", "patch", key};
  if (value.is_bool()) return value.get_bool() ? 1 : 0;
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get_uint64(), INT64_MAX));
  if (value.is_double()) {
    const double whole = std::trunc(value.get_double());
    if (whole >= kBeyond) return std::numeric_limits<std::int64_t>::max();
    if (whole < -kBeyond) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
  }
  if (value.is_string()) {
    if (auto n = whole_number_text(value.get_string())) return *n;
    throw http::ValidationError({http::records::field_error(
        "int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", value)});
  }
  throw http::ValidationError({http::records::field_error("int_type", loc, "Input should be a valid integer", value)});
}

// The smaller of the value and `high`, then the larger of that and 1.
int clamped(std::int64_t value, std::int64_t high) { return static_cast<int>(std::max<std::int64_t>(std::min(value, high), 1)); }

json::object stats_with_rounds(workers::WorkerPool& pool, const AppState& state) {
  json::object stats = json::value_from(pool.stats()).as_object();
  if (state.config) stats["max_tool_rounds"] = state.config->workers.max_tool_rounds;
  return stats;
}

}  // namespace

awaitable<Result> get_workers(Call&, const AppState& state) {
  if (!state.worker_pool) co_return json::object{{"workers", json::array{}}, {"stats", json::object{}}};
  auto& pool = *state.worker_pool;
  json::object stats = stats_with_rounds(pool, state);
  json::object answer;
  answer["running"] = pool.list_running();
  answer["queued"] = pool.list_queued();
  answer["completed"] = pool.list_completed(30);
  answer["workers"] = pool.list_all();
  answer["stats"] = std::move(stats);
  co_return answer;
}

awaitable<Result> get_worker_status(Call& call, const AppState& state) {
  const std::string& task_id = call.path("task_id");
  auto status = require_pool(state).get_status(task_id);
  if (!status) throw HttpError(404, "Worker " + task_id + " not found");
  co_return status->to_dict();
}

awaitable<Result> cancel_worker(Call& call, const AppState& state) {
  const std::string& task_id = call.path("task_id");
  if (!co_await require_pool(state).cancel(task_id)) throw HttpError(404, "Worker " + task_id + " not found or not running");
  co_return json::object{{"cancelled", true}, {"task_id", task_id}};
}

awaitable<Result> update_worker_config(Call& call, const AppState& state) {
  if (!state.config || !state.worker_pool) throw HttpError(500, "Not initialized");
  const auto& patch = call.body<ConfigUpdate>().patch;
  auto& settings = state.config->workers;
  // Both values are read before anything changes, so a bad one leaves the pool and the file as
  // they were. The limits go to the pool only once they are saved.
  std::optional<int> workers, rounds;
  if (const json::value* value = patch.if_contains("max_concurrent_workers"))
    workers = clamped(worker_limit(*value, "max_concurrent_workers"), 20);
  if (const json::value* value = patch.if_contains("max_tool_rounds"))
    rounds = clamped(worker_limit(*value, "max_tool_rounds"), 50);
  const config::WorkersSection before = settings;
  if (workers) settings.max_concurrent_workers = *workers;
  if (rounds) settings.max_tool_rounds = *rounds;
  try {
    state.config->save();
  } catch (...) {
    settings = before;
    throw;
  }
  if (workers) state.worker_pool->set_max_workers(*workers);
  co_return json::object{{"message", "Worker config updated"}, {"stats", stats_with_rounds(*state.worker_pool, state)}};
}

}  // namespace ostrel::gateway::routes
