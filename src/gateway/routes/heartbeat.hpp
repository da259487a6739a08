#pragma once
// The two background services beside the agent: the heartbeat and keep-alive. Every change is
// written to the configuration and saved first; the live service is brought into line after.
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /heartbeat
awaitable<Result> get_heartbeat_status(Call& call, const AppState& state);
// PUT /heartbeat: change the settings given, then start or stop the loop to match `enabled`.
awaitable<Result> update_heartbeat(Call& call, const AppState& state);
// POST /heartbeat/start
awaitable<Result> start_heartbeat(Call& call, const AppState& state);
// POST /heartbeat/stop
awaitable<Result> stop_heartbeat(Call& call, const AppState& state);
// GET /keep-alive
awaitable<Result> get_keep_alive_status(Call& call, const AppState& state);
// PUT /keep-alive: switch keep-alive on or off.
awaitable<Result> toggle_keep_alive(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
