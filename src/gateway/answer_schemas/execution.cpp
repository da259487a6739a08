// Answers of the tool catalogue, custom tool, worker pool, scheduler and model routing routes.
#include "gateway/answer_schemas/answers.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

namespace {

// This copy lives in the anonymous namespace, and oversight.cpp defines its own identical copy
// there, so the two do not clash at link time. A change to the wording has to be made in both.
object timestamp() { return with_description(text(), "UTC time, ISO 8601"); }
// An object with no listed keys. The unavailable forms below use it where the full form would hold
// stats, categories or routing settings.
object empty_object() { return fields({}); }

object tool_info() {
  // parameters is an open object meant to hold the tool's argument schema, and source admits only
  // "builtin" or "custom".
  return record("ToolInfo", {{"name", text()},
                             {"description", text()},
                             {"parameters", open_object("JSON Schema of the tool's arguments")},
                             {"source", text_enum({"builtin", "custom"})}});
}

object tool_category() {
  // Each category nests full ToolInfo entries, so one tool's description appears both in the flat
  // list and under its category.
  return record("ToolCategory",
                {{"label", text()}, {"description", text()}, {"icon", text()}, {"tools", list_of(tool_info())}});
}

object worker() {
  // status takes one of five values. started_at and finished_at may be null, result accepts any
  // JSON value (described as null until completion), and error may be null.
  return record("Worker", {{"task_id", text()},
                           {"description", text()},
                           {"status", text_enum({"queued", "running", "completed", "failed", "cancelled"})},
                           {"created_at", timestamp()},
                           {"started_at", nullable(timestamp())},
                           {"finished_at", nullable(timestamp())},
                           {"result", with_description(any_value(), "what the task answered; null until it completes")},
                           {"error", nullable(text())}});
}

object schedule() {
  // Each of the three shapes pins "type" to one value. For example,
  // {"type":"daily","time":"09:30"} matches only DailySchedule, because the other two shapes admit
  // only "interval" or "cron".
  return any_of({record("IntervalSchedule", {{"type", text_enum({"interval"})}, {"seconds", integer()}}),
                 record("DailySchedule", {{"type", text_enum({"daily"})}, {"time", with_description(text(), "HH:MM")}}),
                 record("CronSchedule", {{"type", text_enum({"cron"})}, {"expression", text()}})});
}

object job() {
  // schedule_text is a readable form of the schedule. The three run timestamps may be null, while
  // run_count and the two flags are always present.
  return record("Job", {{"id", text()},
                        {"name", text()},
                        {"schedule", schedule()},
                        {"schedule_text", text()},
                        {"tool", text()},
                        {"arguments", open_object("the arguments the job's tool is called with")},
                        {"paused", boolean()},
                        {"running", boolean()},
                        {"created_at", nullable(timestamp())},
                        {"next_run", nullable(timestamp())},
                        {"last_run", nullable(timestamp())},
                        {"last_status", nullable(text())},
                        {"run_count", integer()}});
}

// A stored job this gateway cannot run (its schedule or arguments cannot be read): its stored
// fields as they are, and why it does not run.
object unloadable_job() {
  // The schedule and the arguments accept any value because they could not be read. schedule_text
  // and next_run are written inline as {"type":"null"}, so they can only be null, and error is a
  // required text. This is where this shape differs from Job.
  return record("UnloadableJob", {{"id", text()},
                                  {"name", text()},
                                  {"schedule", any_value()},
                                  {"schedule_text", {{"type", "null"}}},
                                  {"tool", text()},
                                  {"arguments", any_value()},
                                  {"paused", boolean()},
                                  {"running", boolean()},
                                  {"created_at", nullable(timestamp())},
                                  {"next_run", {{"type", "null"}}},
                                  {"last_run", nullable(timestamp())},
                                  {"last_status", nullable(text())},
                                  {"run_count", integer()},
                                  {"error", text()}});
}

// The job list, the job detail and the scheduler overview all use this, so a stored job can appear
// either as a runnable Job or as an UnloadableJob.
object any_job() { return any_of({job(), unloadable_job()}); }

object model_info() {
  // tier admits one of three values. available and enabled are separate flags, and routing
  // settings list enabled models by id as text.
  return record("ModelInfo", {{"id", text()},
                              {"provider", text()},
                              {"display_name", text()},
                              {"context_window", integer()},
                              {"input_cost_per_million", number()},
                              {"output_cost_per_million", number()},
                              {"tier", text_enum({"powerful", "balanced", "fast"})},
                              {"available", boolean()},
                              {"enabled", boolean()}});
}

object model_usage() {
  // by_model maps each model key to its own call, token and cost counts, and the top-level totals
  // sit beside it.
  object per_model = record("ModelUsage",
                            {{"calls", integer()}, {"input_tokens", integer()}, {"output_tokens", integer()}, {"cost", number()}});
  return record("ModelUsageStats", {{"total_calls", integer()},
                                    {"total_input_tokens", integer()},
                                    {"total_output_tokens", integer()},
                                    {"total_cost", number()},
                                    {"by_model", map_of(std::move(per_model))}});
}

}  // namespace

// This is kept outside the anonymous namespace because oversight.cpp's status answer and
// worker_config_updated here both call it; moving it inside would leave oversight.cpp unable to
// link. max_tool_rounds may be left out.
object worker_pool_stats() {
  return record("WorkerPoolStats", {{"max_workers", integer()},
                                    {"running", integer()},
                                    {"queued", integer()},
                                    {"completed", integer()},
                                    {"failed", integer()},
                                    {"cancelled", integer()},
                                    {"total_submitted", integer()},
                                    optional("max_tool_rounds", integer())});
}

// This is kept outside the anonymous namespace for the same reason: the scheduler overview and
// oversight.cpp's status answer both use it.
object scheduler_stats() {
  return record("SchedulerStats", {{"running", boolean()},
                                   {"total_jobs", integer()},
                                   {"active_jobs", integer()},
                                   {"paused_jobs", integer()},
                                   {"jobs_running_now", integer()},
                                   {"total_executions", integer()},
                                   {"failed_executions", integer()}});
}

// Both the model routing answer and the status answer in oversight.cpp use these settings.
object model_routing_settings() {
  return record("ModelRoutingSettings", {{"cost_conscious", boolean()},
                                         {"default_worker_model", text()},
                                         {"default_scheduler_model", text()},
                                         {"enabled_models", list_of(text())}});
}

// The answer is a bare array of ToolInfo with no wrapping object.
object tools() { return list_of(tool_info()); }

object tools_details() {
  // The categories are a fixed set of five named slots, each one a ToolCategory.
  object categories = fields({{"core", tool_category()},
                              {"code", tool_category()},
                              {"subprocess", tool_category()},
                              {"desktop", tool_category()},
                              {"custom", tool_category()}});
  // Both forms carry a tools list. The unavailable form replaces categories with an empty object
  // and leaves out total.
  return one_of({record("ToolDetails",
                        {{"tools", list_of(tool_info())}, {"categories", std::move(categories)}, {"total", integer()}}),
                 // No tool registry is running: nothing to list.
                 record("ToolDetailsUnavailable", {{"tools", list_of(tool_info())}, {"categories", empty_object()}})});
}

object custom_tools() {
  // has_script, path and the required fields are always present. code_lines and code_preview come
  // when the script can be read, and error explains when it cannot.
  object tool = record("CustomTool", {{"name", text()},
                                      {"description", text()},
                                      {"has_script", boolean()},
                                      {"path", text()},
                                      optional("created_by", text()),
                                      optional("code_lines", integer()),
                                      optional("code_preview", with_description(text(), "the script's first 20 lines")),
                                      optional("error", with_description(text(), "why the script cannot be shown"))});
  return record("CustomToolList", {{"tools", list_of(std::move(tool))}, {"count", integer()}});
}

// created and registered are separate flags, so a tool can be written to path without being
// registered.
object custom_tool_created() {
  return record("CustomToolCreated", {{"created", boolean()},
                                      {"tool_name", text()},
                                      {"description", text()},
                                      {"path", text()},
                                      {"registered", boolean()},
                                      {"code_lines", integer()}});
}

object workers() {
  // The full form lists workers by state and once more all together in "workers", beside the pool
  // statistics. The unavailable form keeps only "workers" and an empty stats object.
  return one_of({record("WorkerOverview", {{"running", list_of(worker())},
                                           {"queued", list_of(worker())},
                                           {"completed", list_of(worker())},
                                           {"workers", list_of(worker())},
                                           {"stats", worker_pool_stats()}}),
                 // No worker pool is running.
                 record("WorkerPoolUnavailable", {{"workers", list_of(worker())}, {"stats", empty_object()}})});
}

// One task's status uses exactly the Worker shape, with no wrapper.
object worker_status() { return worker(); }
object worker_cancelled() { return fields({{"cancelled", boolean()}, {"task_id", text()}}); }
// The shared message shape is returned, carrying the pool statistics after the change.
object worker_config_updated() { return message({{"stats", worker_pool_stats()}}); }

object scheduler() {
  // This is one record rather than alternatives, so running and jobs are always present. stats is
  // either the scheduler statistics or an empty object, and the optional error comes alongside
  // them.
  return record("SchedulerOverview", {{"running", boolean()},
                                      {"jobs", list_of(any_job())},
                                      {"stats", any_of({scheduler_stats(), empty_object()})},
                                      optional("error", with_description(text(), "why the scheduler cannot run"))});
}

object jobs() { return record("JobList", {{"jobs", list_of(any_job())}}); }
object job_detail() { return any_job(); }

object job_history() {
  // The execution id is an integer while job_id is text. status takes one of four values, and
  // output and error may each be null.
  object execution = record("JobExecution", {{"id", integer()},
                                             {"job_id", text()},
                                             {"job_name", text()},
                                             {"started_at", nullable(timestamp())},
                                             {"finished_at", nullable(timestamp())},
                                             {"status", text_enum({"running", "success", "failed", "interrupted"})},
                                             {"output", nullable(text())},
                                             {"error", nullable(text())}});
  return record("JobHistory", {{"executions", list_of(std::move(execution))}});
}

object model_routing() {
  // The unavailable form keeps a models list and an empty routing object and has no usage, so
  // usage appears only in the full form.
  return one_of({record("ModelRouting", {{"models", list_of(model_info())},
                                         {"routing", model_routing_settings()},
                                         {"usage", model_usage()}}),
                 // No model router is running.
                 record("ModelRoutingUnavailable", {{"models", list_of(model_info())}, {"routing", empty_object()}})});
}

}  // namespace ostrel::gateway::answers
