#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /keys/status: which providers have a key (never the keys).
awaitable<Result> get_key_status(Call& call, const AppState& state);
// POST /keys: store a provider's key and let the agent take it up.
awaitable<Result> set_api_key(Call& call, const AppState& state);
// DELETE /keys/{provider}
awaitable<Result> delete_api_key(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
