#include "gateway/routes/improvement.hpp"

#include "gateway/routes/skills.hpp"

#include <exception>
#include <stdexcept>

namespace ostrel::gateway::routes {

// Both routes always answer 200: a failure (the creator included) is folded into the answer's
// "error" beside empty values of the usual shape.

awaitable<Result> get_improvement_log(Call& call, const AppState& state) {
  try {
    auto creator = skill_components(state).get_skill_creator();
    co_return json::object{{"log", creator->get_improvement_log(call.integer("limit"))}};
  } catch (const std::exception& e) {
    co_return json::object{{"log", json::array{}}, {"error", e.what()}};
  }
}

awaitable<Result> get_improvement_stats(Call&, const AppState& state) {
  try {
    json::value stats = skill_components(state).get_skill_creator()->get_improvement_stats();
    if (!stats.is_object() && !stats.is_null())
      throw std::runtime_error("the improvement statistics are not a mapping");
    co_return stats;
  } catch (const std::exception& e) {
    co_return json::object{{"total_created", 0}, {"total_updated", 0}, {"total_deleted", 0},
                           {"categories", json::object{}}, {"recent", json::array{}}, {"error", e.what()}};
  }
}

}  // namespace ostrel::gateway::routes
