/*
 * Route handlers for the scheduler's status, its job list, one job's lookup, pause, resume and
 * delete, and its run history. The read-only listings answer with empty results when no scheduler
 * is set, while the calls on one job require a scheduler and answer 500 without one. Pause, resume
 * and delete share change_job, which receives the Scheduler member to call as a member pointer, so
 * they differ only in that member and the last word of the message. A scheduler::Unavailable
 * thrown by a job lookup or change becomes a 503 carrying its reason, and a job the scheduler
 * reports absent becomes a 404.
 */
#include "gateway/routes/scheduler.hpp"

#include <string>

namespace ostrel::gateway::routes {

namespace {

std::shared_ptr<scheduler::Scheduler> require_scheduler(const AppState& state) {
  if (!state.scheduler) throw HttpError(500, "Scheduler not initialized");
  // Returned by value, so the caller's copy keeps the scheduler alive across every suspension of
  // the handler.
  return state.scheduler;
}

HttpError unavailable(const scheduler::Unavailable& e) {
  return HttpError(503, std::string("Scheduler unavailable: ") + e.what());
}

// Pause, resume or delete the job of the path; a job the scheduler does not have is a 404, and
// a scheduler whose store cannot be opened says why.
awaitable<Result> change_job(Call& call, const AppState& state,
                             awaitable<bool> (scheduler::Scheduler::*change)(std::string), const char* done) {
  const std::string job_id = call.path("job_id");
  auto scheduler = require_scheduler(state);
  bool found = false;
  try {
    // The member pointer is applied to the held scheduler; the bool it yields tells whether the
    // job existed.
    found = co_await ((*scheduler).*change)(job_id);
  } catch (const scheduler::Unavailable& e) {
    throw unavailable(e);
  }
  if (!found) throw HttpError(404, "Job " + job_id + " not found");
  co_return json::object{{"message", "Job " + job_id + " " + done}};
}

}  // namespace

awaitable<Result> get_scheduler_status(Call&, const AppState& state) {
  if (!state.scheduler) co_return json::object{{"running", false}, {"jobs", json::array{}}, {"stats", json::object{}}};
  // A local copy of the pointer keeps the scheduler alive while list_jobs is awaited.
  auto scheduler = state.scheduler;
  json::object answer;
  answer["running"] = scheduler->running();
  answer["jobs"] = co_await scheduler->list_jobs();
  answer["stats"] = json::value_from(scheduler->stats());
  // A scheduler that cannot open its store runs nothing; the answer says why.
  if (auto reason = scheduler->unavailable_reason()) answer["error"] = *reason;
  co_return answer;
}

awaitable<Result> list_scheduled_jobs(Call&, const AppState& state) {
  if (!state.scheduler) co_return json::object{{"jobs", json::array{}}};
  auto scheduler = state.scheduler;
  json::array jobs = co_await scheduler->list_jobs();
  co_return json::object{{"jobs", std::move(jobs)}};
}

awaitable<Result> get_scheduled_job(Call& call, const AppState& state) {
  const std::string job_id = call.path("job_id");
  auto scheduler = require_scheduler(state);
  std::optional<json::object> job;
  try {
    job = co_await scheduler->get_job(job_id);
  } catch (const scheduler::Unavailable& e) {
    throw unavailable(e);
  }
  if (!job) throw HttpError(404, "Job " + job_id + " not found");
  co_return std::move(*job);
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
  auto scheduler = state.scheduler;
  // Both the limit and the job_id filter are read from the call and passed to the scheduler as
  // given.
  json::array executions = co_await scheduler->list_executions(call.integer("limit"), call.text("job_id"));
  co_return json::object{{"executions", std::move(executions)}};
}

}  // namespace ostrel::gateway::routes
