#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /browser/detect: the Chromium-family browsers installed here.
awaitable<Result> detect_browsers(Call& call, const AppState& state);
// POST /browser/launch: starts a browser with a remote-debugging port, left running on its own.
awaitable<Result> launch_browser_for_cdp(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
