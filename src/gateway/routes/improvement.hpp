#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /improvement/log: the latest skill changes; on any failure an empty log and the error.
awaitable<Result> get_improvement_log(Call& call, const AppState& state);
// GET /improvement/stats: counts of skill changes; on any failure zero counts and the error.
awaitable<Result> get_improvement_stats(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
