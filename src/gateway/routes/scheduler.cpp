#include "gateway/routes/scheduler.hpp"

#include <string>

namespace ostrel::gateway::routes {

namespace {

scheduler::Scheduler& require_scheduler(const AppState& state) {
  if (!state.scheduler) throw HttpError(500, "Scheduler not initialized");
  return *state.scheduler;
}

// Pause, resume or delete the job of the path; a job the scheduler does not have is a 404.
awaitable<Result> change_job(Call& call, const AppState& state, bool (scheduler::Scheduler::*change)(const std::string&),
                             const char* done) {
  const std::string& job_id = call.path("job_id");
  if (!(require_scheduler(state).*change)(job_id)) throw HttpError(404, "Job " + job_id + " not found");
  co_return json::object{{"message", "Job " + job_id + " " + done}};
}

}  // namespace

awaitable<Result> get_scheduler_status(Call&, const AppState& state) {
  if (!state.scheduler) co_return json::object{{"running", false}, {"jobs", json::array{}}, {"stats", json::object{}}};
  auto& scheduler = *state.scheduler;
  json::object answer;
  answer["running"] = scheduler.running();
  answer["jobs"] = scheduler.list_jobs();
  answer["stats"] = scheduler.stats();
  co_return answer;
}

awaitable<Result> list_scheduled_jobs(Call&, const AppState& state) {
  if (!state.scheduler) co_return json::object{{"jobs", json::array{}}};
  co_return json::object{{"jobs", state.scheduler->list_jobs()}};
}

awaitable<Result> get_scheduled_job(Call& call, const AppState& state) {
  const std::string& job_id = call.path("job_id");
  auto job = require_scheduler(state).get_job(job_id);
  if (!job) throw HttpError(404, "Job " + job_id + " not found");
  co_return job->to_dict();
}

awaitable<Result> pause_scheduled_job(Call& call, const AppState& state) {
  co_return co_await change_job(call, state, &scheduler::Scheduler::pause_job, "paused");
}

awaitable<Result> resume_scheduled_job(Call& call, const AppState& state) {
  co_return co_await change_job(call, state, &scheduler::Scheduler::resume_job, "resumed");
}

awaitable<Result> delete_scheduled_job(Call& call, const AppState& state) {
  co_return co_await change_job(call, state, &scheduler::Scheduler::remove_job, "deleted");
}

awaitable<Result> get_scheduler_history(Call& call, const AppState& state) {
  if (!state.scheduler) co_return json::object{{"executions", json::array{}}};
  co_return json::object{{"executions", state.scheduler->list_executions(call.integer("limit"), call.text("job_id"))}};
}

}  // namespace ostrel::gateway::routes
