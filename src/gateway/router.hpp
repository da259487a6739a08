#pragma once
// The gateway's main router: the route table of the API.
#include "gateway/app_state.hpp"
#include "http/router.hpp"
#include "base/worker_pool.hpp"

namespace ostrel::gateway {

http::Router create_router(StateProvider get_state);

// The whole API as the gateway serves it: the main router and the workspace router, both under
// "/api". `pool` must outlive the router.
http::Router create_api_router(StateProvider get_state, base::WorkerPool& pool);

}  // namespace ostrel::gateway
