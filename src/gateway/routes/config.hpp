#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /config: the whole configuration.
awaitable<Result> get_config(Call& call, const AppState& state);
// PATCH /config: merge a partial configuration; a changed model takes effect at once.
awaitable<Result> update_config(Call& call, const AppState& state);
// POST /setup/complete: the first-run onboarding is done.
awaitable<Result> complete_setup(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
