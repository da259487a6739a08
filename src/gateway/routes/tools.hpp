#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /tools: the registry's information record of every tool, unchanged.
awaitable<Result> list_tools(Call& call, const AppState& state);
// GET /tools/details: the same records, and beside them grouped into the five display categories.
awaitable<Result> get_tools_details(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
