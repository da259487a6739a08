#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /updates/check: is a newer release installable here (always 200; failures in "error").
awaitable<Result> check_for_update(Call& call, const AppState& state);
// POST /updates/dismiss: no banner for this version any more.
awaitable<Result> dismiss_update(Call& call, const AppState& state);
// POST /updates/apply: install the newest release and restart (always 200 for installer failures).
awaitable<Result> apply_update(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
