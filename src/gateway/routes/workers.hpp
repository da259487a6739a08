#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /workers: running, queued and recent tasks, and the pool's statistics.
awaitable<Result> get_workers(Call& call, const AppState& state);
// GET /workers/{task_id}
awaitable<Result> get_worker_status(Call& call, const AppState& state);
// POST /workers/{task_id}/cancel
awaitable<Result> cancel_worker(Call& call, const AppState& state);
// PATCH /workers/config: the two worker limits, clamped, saved and applied to the pool.
awaitable<Result> update_worker_config(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
