#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /models: the models, the routing settings and the usage.
awaitable<Result> get_model_routing(Call& call, const AppState& state);
// PATCH /models/config: change routing settings, save them and bring the router's copy up to date.
awaitable<Result> update_model_routing(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
