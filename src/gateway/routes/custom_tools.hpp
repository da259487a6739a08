#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /custom-tools: every stored custom tool with its metadata and a preview of its script.
awaitable<Result> list_custom_tools(Call& call, const AppState& state);
// POST /custom-tools: store a tool's script and metadata, and register it when asked.
awaitable<Result> create_custom_tool(Call& call, const AppState& state);
// DELETE /custom-tools/{tool_name}: remove a stored tool and unregister it.
awaitable<Result> delete_custom_tool(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
