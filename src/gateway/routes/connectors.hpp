#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /connectors
awaitable<Result> list_connectors(Call& call, const AppState& state);
// GET /connectors/{name}
awaitable<Result> get_connector(Call& call, const AppState& state);
// PUT /connectors/{name}/config
awaitable<Result> update_connector_config(Call& call, const AppState& state);
// POST /connectors/{name}/test
awaitable<Result> test_connector(Call& call, const AppState& state);
// POST /connectors/{name}/send
awaitable<Result> send_connector_message(Call& call, const AppState& state);
// POST /connectors/{name}/start: the bridge of a messaging service, the connector otherwise.
awaitable<Result> start_connector(Call& call, const AppState& state);
// POST /connectors/{name}/stop
awaitable<Result> stop_connector(Call& call, const AppState& state);
// GET /connectors/{name}/bridge-status
awaitable<Result> get_bridge_status(Call& call, const AppState& state);
// PUT /connectors/{name}/auto-start
awaitable<Result> set_connector_auto_start(Call& call, const AppState& state);
// DELETE /connectors/{name}: a custom connector is deleted, a built-in one disconnected.
awaitable<Result> disconnect_connector(Call& call, const AppState& state);
// POST /connectors/custom
awaitable<Result> create_custom_connector(Call& call, const AppState& state);
// POST /connectors/{name}/authorize: the OAuth grant of connectors that have one.
awaitable<Result> authorize_connector(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
