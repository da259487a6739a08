#pragma once
// Windows Subsystem for Linux: whether it is there, the user's WSL settings, and the setup guide.
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /wsl/status
awaitable<Result> get_wsl_status(Call& call, const AppState& state);
// PUT /wsl/enable: switch WSL use on or off.
awaitable<Result> enable_wsl(Call& call, const AppState& state);
// POST /wsl/setup-complete: the guided setup is finished, which also switches WSL use on.
awaitable<Result> mark_wsl_setup_complete(Call& call, const AppState& state);
// GET /wsl/setup-guide
awaitable<Result> get_wsl_setup_guide(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
