#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /scheduler: whether the scheduler runs, its jobs and statistics.
awaitable<Result> get_scheduler_status(Call& call, const AppState& state);
// GET /scheduler/jobs
awaitable<Result> list_scheduled_jobs(Call& call, const AppState& state);
// GET /scheduler/jobs/{job_id}
awaitable<Result> get_scheduled_job(Call& call, const AppState& state);
// POST /scheduler/jobs/{job_id}/pause
awaitable<Result> pause_scheduled_job(Call& call, const AppState& state);
// POST /scheduler/jobs/{job_id}/resume
awaitable<Result> resume_scheduled_job(Call& call, const AppState& state);
// DELETE /scheduler/jobs/{job_id}
awaitable<Result> delete_scheduled_job(Call& call, const AppState& state);
// GET /scheduler/history: the most recent runs, of one job or of all.
awaitable<Result> get_scheduler_history(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
