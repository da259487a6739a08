/*
 * Builds the router for the gateway's REST API. Each route is one row: method, path, handler,
 * declared result kind, parameters, request body and documentation text, with the schema of its
 * successful answer beside it. create_router wraps each StateHandler so that every request reads
 * the current AppState from the provider and keeps it alive for the length of the call.
 * create_api_router mounts these routes and the workspace routes under /api. Only after both are
 * mounted does it fill in each route's group, summary and errors from the route guide. Request
 * bodies are read into the records of records.hpp, which the BODY and LARGE_BODY macros name.
 */
#include "gateway/router.hpp"

#include "gateway/answer_schemas/answers.hpp"
#include "gateway/records.hpp"
#include "gateway/route_guide.hpp"
#include "gateway/routes/browser.hpp"
#include "gateway/routes/config.hpp"
#include "gateway/routes/connectors.hpp"
#include "gateway/routes/conversations.hpp"
#include "gateway/routes/custom_tools.hpp"
#include "gateway/routes/customization.hpp"
#include "gateway/routes/desktop.hpp"
#include "gateway/routes/files.hpp"
#include "gateway/routes/guardrails.hpp"
#include "gateway/routes/keys.hpp"
#include "gateway/routes/improvement.hpp"
#include "gateway/routes/heartbeat.hpp"
#include "gateway/routes/memory.hpp"
#include "gateway/routes/models.hpp"
#include "gateway/routes/plans.hpp"
#include "gateway/routes/scheduler.hpp"
#include "gateway/routes/skill_packages.hpp"
#include "gateway/routes/skills.hpp"
#include "gateway/routes/status.hpp"
#include "gateway/routes/workers.hpp"
#include "gateway/routes/tools.hpp"
#include "gateway/routes/wsl.hpp"
#include "gateway/routes/updates.hpp"
#include "gateway/workspace/workspace_router.hpp"

#include <utility>

namespace ostrel::gateway {

namespace {

using namespace routes;
using http::path_integer;
using http::query_integer;
using http::query_text;
using http::record_body;
using enum http::Returns;

// Short names so each row opens like an HTTP request line. DELETE stands for Verb::delete_ because
// delete itself is a C++ keyword.
constexpr auto GET = http::Verb::get;
constexpr auto PUT = http::Verb::put;
constexpr auto POST = http::Verb::post;
constexpr auto PATCH = http::Verb::patch;
constexpr auto DELETE = http::Verb::delete_;


}  // namespace

// Registers every row in one pass and returns the router by value. Each handler in it owns its own
// copy of get_state.
http::Router create_router(StateProvider get_state) {
  http::Router r;
  // bind holds get_state by reference, but only while create_router runs. The handler it returns
  // copies both the provider and the handler, so it keeps working after create_router has
  // returned.
  auto bind = [&get_state](StateHandler handler) -> http::Handler {
    // The handler runs with the state the provider gives for this request; the call holds that
    // state until it ends.
    return [get_state, handler](Call& call) {
      // The provider is asked once per request. A state it hands out later reaches the next
      // request, while this request keeps the state it took. The pointer is dereferenced at once,
      // so the provider must not return an empty one.
      std::shared_ptr<const AppState> state = get_state();
      const AppState& current = *state;
      // The reference is taken before the move, because state is empty after it. current stays
      // valid because call now owns the pointer, until the call ends.
      call.hold(std::move(state));
      return handler(call, current);
    };
  };
  // One row per route, in registration order: method, path, handler, declared result,
  // then query/path parameters, body and the description published in the API documentation;
  // last, the description of its successful answer.
#define H(name) #name, bind(&routes::name)
// BODY(TierUpdate) expands to record_body<TierUpdate>("TierUpdate"): the record type that reads
// the body, and its name as text.
#define BODY(Record) record_body<Record>(#Record)
  // A body that may be large: a tool's code, a skill package (see http::kLargeBodyLimit).
#define LARGE_BODY(Record) http::large_body(record_body<Record>(#Record))
  // H(get_status) fills two fields: the text "get_status" and routes::get_status bound to the
  // state. The answer schema follows the row as add's second argument.
  r.add({GET, "/status", H(get_status), mapping}, answers::status);
  r.add({GET, "/guardrails", H(get_guardrails), mapping}, answers::guardrails);
  // The row is positional. {} means no query or path parameters and comes before the body. A row
  // with neither parameters nor body ends at the result kind, as /status does.
  r.add({PUT, "/guardrails/tier", H(set_tier), text_mapping, {}, BODY(TierUpdate)}, answers::tier_set);
  r.add({PUT, "/guardrails/override", H(set_tool_override), text_mapping, {}, BODY(ToolOverrideUpdate)}, answers::override_set);
  r.add({GET, "/approvals", H(get_pending_approvals), mapping_list}, answers::pending_approvals);
  r.add({POST, "/approvals/resolve", H(resolve_approval), mapping, {}, BODY(ApprovalDecision)}, answers::approval_resolved);
  // query_integer supplies a default, so /audit with no limit or offset reads 50 entries starting
  // at offset 0.
  r.add({GET, "/audit", H(get_audit_log), mapping, {query_integer("limit", 50), query_integer("offset", 0)}}, answers::audit_page);
  r.add({GET, "/conversations", H(list_conversations), mapping_list, {query_integer("limit", 50)}}, answers::conversations);
  r.add({DELETE, "/conversations/{conv_id}", H(delete_conversation), text_mapping}, answers::confirmation);
  r.add({PATCH, "/conversations/{conv_id}", H(rename_conversation), text_mapping, {}, BODY(RenameConversationRequest)}, answers::conversation_renamed);
  r.add({GET, "/conversations/{conv_id}/messages", H(get_messages), mapping_list}, answers::messages);
  // The row's last text is the description published for the route, next to the summary the route
  // guide adds later. Rows without it publish only the guide's summary.
  r.add({POST, "/conversations/cleanup", H(cleanup_conversations), mapping, {}, {},
         "Manually trigger conversation cleanup."}, answers::cleanup_result);
  r.add({GET, "/tools", H(list_tools), mapping_list}, answers::tools);
  r.add({GET, "/tools/details", H(get_tools_details), mapping, {}, {},
         "Get detailed info about all tools, grouped by category."}, answers::tools_details);
  r.add({GET, "/workers", H(get_workers), mapping, {}, {}, "Get all workers — active, queued, and recent."}, answers::workers);
  r.add({GET, "/workers/{task_id}", H(get_worker_status), mapping, {}, {}, "Get status of a specific worker."}, answers::worker_status);
  r.add({POST, "/workers/{task_id}/cancel", H(cancel_worker), mapping, {}, {}, "Cancel a running worker."}, answers::worker_cancelled);
  // ConfigUpdate is reused here, for /models/config and for /browser/launch. In each case the body
  // is an object with a required "patch" object, e.g. {"patch": {"max_concurrent_workers": 4}}.
  r.add({PATCH, "/workers/config", H(update_worker_config), mapping, {}, BODY(ConfigUpdate),
         "Update worker pool configuration (e.g. max_concurrent_workers)."}, answers::worker_config_updated);
  r.add({GET, "/scheduler", H(get_scheduler_status), mapping, {}, {}, "Get scheduler status and all jobs."}, answers::scheduler);
  r.add({GET, "/scheduler/jobs", H(list_scheduled_jobs), mapping, {}, {}, "List all scheduled jobs."}, answers::jobs);
  r.add({GET, "/scheduler/jobs/{job_id}", H(get_scheduled_job), mapping, {}, {}, "Get details of a specific scheduled job."}, answers::job_detail);
  r.add({POST, "/scheduler/jobs/{job_id}/pause", H(pause_scheduled_job), mapping, {}, {}, "Pause a scheduled job."}, answers::confirmation);
  r.add({POST, "/scheduler/jobs/{job_id}/resume", H(resume_scheduled_job), mapping, {}, {}, "Resume a paused scheduled job."}, answers::confirmation);
  r.add({DELETE, "/scheduler/jobs/{job_id}", H(delete_scheduled_job), mapping, {}, {}, "Delete a scheduled job."}, answers::confirmation);
  // query_text has no default: job_id may be left out, and limit falls back to 50.
  r.add({GET, "/scheduler/history", H(get_scheduler_history), mapping, {query_integer("limit", 50), query_text("job_id")}, {},
         "Get recent job execution history."}, answers::job_history);
  r.add({GET, "/models", H(get_model_routing), mapping, {}, {}, "Get available models and routing configuration."}, answers::model_routing);
  r.add({PATCH, "/models/config", H(update_model_routing), mapping, {}, BODY(ConfigUpdate), "Update model routing configuration."}, answers::confirmation);
  r.add({GET, "/custom-tools", H(list_custom_tools), mapping, {}, {}, "List all custom tools with their metadata."}, answers::custom_tools);
  // The tool's Python code arrives in the body, so this row takes the larger limit.
  r.add({POST, "/custom-tools", H(create_custom_tool), mapping, {}, LARGE_BODY(CreateCustomToolRequest),
         "Create a new custom tool from the UI wizard."}, answers::custom_tool_created);
  r.add({DELETE, "/custom-tools/{tool_name}", H(delete_custom_tool), text_mapping, {}, {}, "Delete a custom tool."}, answers::confirmation);
  r.add({GET, "/keys/status", H(get_key_status), mapping, {}, {},
         "Return which providers have API keys configured (never returns actual keys)."}, answers::key_status);
  r.add({POST, "/keys", H(set_api_key), mapping, {}, BODY(SetKeyRequest),
         "Store an API key and make it available to the agent immediately."}, answers::key_saved);
  r.add({DELETE, "/keys/{provider}", H(delete_api_key), text_mapping}, answers::confirmation);
  r.add({GET, "/config", H(get_config), mapping}, answers::configuration);
  r.add({PATCH, "/config", H(update_config), text_mapping, {}, BODY(ConfigUpdate)}, answers::confirmation);
  r.add({POST, "/setup/complete", H(complete_setup), text_mapping}, answers::confirmation);
  r.add({GET, "/heartbeat", H(get_heartbeat_status), mapping}, answers::heartbeat);
  r.add({PUT, "/heartbeat", H(update_heartbeat), mapping, {}, BODY(HeartbeatUpdate)}, answers::heartbeat_status);
  r.add({POST, "/heartbeat/start", H(start_heartbeat), mapping}, answers::heartbeat_status);
  r.add({POST, "/heartbeat/stop", H(stop_heartbeat), mapping}, answers::heartbeat_status);
  r.add({GET, "/keep-alive", H(get_keep_alive_status), mapping}, answers::keep_alive_status);
  // free_object_body accepts any JSON object and reads it into no record. /wsl/enable uses the
  // same kind of body.
  r.add({PUT, "/keep-alive", H(toggle_keep_alive), mapping, {}, http::free_object_body()}, answers::keep_alive_status);
  r.add({GET, "/plans", H(list_plans), mapping_list, {query_text("conversation_id"), query_integer("limit", 20)}}, answers::plans);
  r.add({POST, "/plans", H(create_plan), mapping, {}, BODY(CreatePlanRequest)}, answers::plan);
  // mapping_or_null declares that the answer is either a plan mapping or null, which the guide
  // describes as the case with no active plan.
  r.add({GET, "/plans/active", H(get_active_plan), mapping_or_null, {query_text("conversation_id")}}, answers::plan_or_null);
  r.add({GET, "/plans/{plan_id}", H(get_plan), mapping}, answers::plan);
  r.add({PUT, "/plans/{plan_id}/status", H(update_plan_status), mapping, {}, BODY(PlanStatusUpdate)}, answers::plan);
  // path_integer reads {step_index} from the path as an integer. The body's own step_index field
  // is read separately, by UpdateStepRequest.
  r.add({PUT, "/plans/{plan_id}/steps/{step_index}", H(update_plan_step), mapping, {path_integer("step_index")},
         BODY(UpdateStepRequest)}, answers::plan);
  r.add({DELETE, "/plans/{plan_id}", H(delete_plan), text_mapping}, answers::confirmation);
  r.add({GET, "/pc/context", H(get_pc_context), mapping, {}, {},
         "Get the current PC context — active app, window, mouse position."}, answers::pc_context);
  r.add({GET, "/pc/status", H(get_pc_status), mapping, {}, {}, "Get the PC control system status and capabilities."}, answers::pc_status);
  r.add({GET, "/pc/computer-use", H(get_computer_use_status), mapping, {}, {}, "Get the Computer Use agent status."}, answers::computer_use);
  r.add({GET, "/pc/screenshot", H(get_latest_screenshot), mapping, {}, {}, "Get the latest screenshot as base64."}, answers::screenshot);
  r.add({GET, "/pc/workflows", H(list_pc_workflows), mapping, {}, {}, "List all saved workflows and templates."}, answers::pc_workflows);
  r.add({GET, "/skills", H(list_skills), mapping, {query_text("category")}, {},
         "List all available skills (built-in + user-created/imported)."}, answers::skills);
  r.add({GET, "/skills/saved", H(list_saved_skills), mapping, {}, {},
         "List all user-created / AI-created skills (not built-in)."}, answers::saved_skills);
  r.add({GET, "/skills/{skill_name}/export", H(export_skill), mapping, {}, {},
         "Export a skill as a shareable JSON package, including any associated scripts."}, answers::skill_package);
  r.add({GET, "/skills/{skill_name}", H(get_skill_detail), mapping, {}, {}, "Get details about a specific skill."}, answers::skill_detail);
  r.add({GET, "/pc/shortcuts", H(list_pc_shortcuts), mapping, {}, {}, "List all available keyboard shortcuts."}, answers::pc_shortcuts);
  r.add({GET, "/browser/detect", H(detect_browsers), mapping, {}, {},
         "Scan the user's machine for installed Chromium-family browsers."}, answers::browsers);
  r.add({POST, "/browser/launch", H(launch_browser_for_cdp), mapping, {}, BODY(ConfigUpdate),
         "Launch the user's chosen browser with --remote-debugging-port so Ostrel can connect to it via CDP and "
         "inherit existing logins/cookies."}, answers::browser_launched);
  // A skill package carries its scripts, so this row also takes the larger limit.
  r.add({POST, "/skills/import", H(import_skill), mapping, {}, LARGE_BODY(SkillImportRequest),
         "Import a skill from a JSON package (uploaded by user or from community)."}, answers::skill_imported);
  r.add({DELETE, "/skills/{skill_name}", H(delete_skill_endpoint), mapping, {}, {}, "Delete a user-created skill."}, answers::skill_deleted);
  r.add({GET, "/memory/stats", H(get_memory_stats), mapping, {}, {}, "Get overall memory statistics."}, answers::memory_stats);
  r.add({GET, "/memory/facts", H(get_facts), mapping, {query_text("category"), query_integer("limit", 50)}, {},
         "Get stored facts, optionally filtered by category."}, answers::facts);
  // fact_id is read as an integer from the path, as step_index is for plan steps.
  r.add({DELETE, "/memory/facts/{fact_id}", H(delete_fact), text_mapping, {path_integer("fact_id")}, {},
         "Delete a stored fact."}, answers::confirmation);
  r.add({GET, "/memory/goals", H(get_goals), mapping, {query_text("conversation_id"), query_integer("limit", 50)}, {},
         "Get all goals."}, answers::goals);
  r.add({GET, "/memory/goals/active", H(get_active_goals), mapping, {query_text("conversation_id")}, {},
         "Get active goals."}, answers::goals);
  r.add({GET, "/conversations/{conv_id}/summary", H(get_conversation_summary), mapping, {}, {},
         "Get the summary for a conversation."}, answers::conversation_summary);
  r.add({GET, "/conversations/{conv_id}/checkpoints", H(get_checkpoints), mapping, {query_integer("limit", 10)}, {},
         "Get checkpoints for a conversation."}, answers::checkpoints);
  r.add({GET, "/improvement/log", H(get_improvement_log), mapping, {query_integer("limit", 50)}, {},
         "Get the self-improvement log — all skills created/updated/deleted by the agent."}, answers::improvement_log);
  r.add({GET, "/improvement/stats", H(get_improvement_stats), mapping, {}, {}, "Get self-improvement statistics."}, answers::improvement_stats);
  // The only required query parameter: /files with no path does not fit its parameters. The result
  // kind is file rather than a JSON mapping.
  r.add({GET, "/files", H(download_file), file, {http::query_text_required("path")}, {},
         "Serve a file for download (used by the UI for attachment previews)."}, answers::attachment());
  r.add({GET, "/wsl/status", H(get_wsl_status), mapping, {}, {}, "Check WSL availability and configuration."}, answers::wsl_status);
  r.add({PUT, "/wsl/enable", H(enable_wsl), text_mapping, {}, http::free_object_body(), "Toggle WSL integration on/off."}, answers::confirmation);
  r.add({POST, "/wsl/setup-complete", H(mark_wsl_setup_complete), text_mapping, {}, {},
         "Mark WSL setup as finished after user completes the guide."}, answers::confirmation);
  r.add({GET, "/wsl/setup-guide", H(get_wsl_setup_guide), mapping, {}, {}, "Return step-by-step WSL setup instructions."}, answers::wsl_setup_guide);
  r.add({GET, "/updates/check", H(check_for_update), mapping, {}, {},
         "Check PyPI for a newer version, with optional GitHub release notes."}, answers::update_check);
  r.add({POST, "/updates/dismiss", H(dismiss_update), text_mapping, {}, BODY(UpdateDismissal),
         "Dismiss an update banner so it won't show again for this version."}, answers::confirmation);
  r.add({POST, "/updates/apply", H(apply_update), mapping, {}, {},
         "Upgrade Ostrel and restart. Works for both pip and git installs."}, answers::update_applied);
  r.add({GET, "/connectors", H(list_connectors), mapping, {}, {}, "List all available connectors and their status."}, answers::connectors);
  r.add({GET, "/connectors/{name}", H(get_connector), mapping, {}, {}, "Get a single connector's status and config."}, answers::connector);
  r.add({PUT, "/connectors/{name}/config", H(update_connector_config), mapping, {}, BODY(ConnectorConfigUpdate),
         "Save configuration for a connector."}, answers::connector_changed);
  r.add({POST, "/connectors/{name}/test", H(test_connector), mapping, {}, {}, "Test a connector's connection."}, answers::connection_test);
  r.add({POST, "/connectors/{name}/send", H(send_connector_message), mapping, {}, BODY(ConnectorSendMessage),
         "Send a test message through a connector."}, answers::message_sent);
  r.add({POST, "/connectors/{name}/start", H(start_connector), mapping, {}, {},
         "Start a connector's two-way messaging (polling + agent bridge)."}, answers::bridge_changed);
  r.add({POST, "/connectors/{name}/stop", H(stop_connector), mapping, {}, {}, "Stop a connector's two-way messaging."}, answers::bridge_changed);
  r.add({GET, "/connectors/{name}/bridge-status", H(get_bridge_status), mapping, {}, {},
         "Check if the two-way bridge is running for a connector."}, answers::bridge_status);
  r.add({PUT, "/connectors/{name}/auto-start", H(set_connector_auto_start), mapping, {}, BODY(ConnectorAutoStartUpdate),
         "Enable or disable auto-start for a connector on Ostrel launch."}, answers::auto_start_set);
  r.add({DELETE, "/connectors/{name}", H(disconnect_connector), mapping, {}, {},
         "Remove a connector's configuration (or delete a custom connector entirely)."}, answers::connector_removed);
  r.add({POST, "/connectors/custom", H(create_custom_connector), mapping, {}, BODY(CustomConnectorCreate),
         "Create a new custom API connector."}, answers::custom_connector_created);
  r.add({POST, "/connectors/{name}/authorize", H(authorize_connector), mapping, {}, {},
         "Start OAuth PKCE flow for Google connectors. Opens the user's browser to Google's consent screen, waits for "
         "the callback on a temporary localhost server, exchanges the code for tokens, and stores them locally."}, answers::authorization);
  // The three customization rows declare own_response, not one of the JSON result kinds. Their
  // answer schemas theme_css() and ui_config follow each row.
  r.add({GET, "/customization/theme.css", H(get_custom_theme_css), own_response, {}, {},
         "Serve the custom theme CSS file (if it exists)."}, answers::theme_css());
  r.add({GET, "/customization/ui-config.json", H(get_ui_config), own_response, {}, {},
         "Serve the UI layout config (if it exists)."}, answers::ui_config);
  r.add({POST, "/customization/reset", H(reset_customization), own_response, {}, {},
         "Delete all custom theme/layout files and broadcast a live reload."}, answers::customization_reset);
#undef LARGE_BODY
#undef BODY
#undef H
  // The rows have no group, summary or error list yet; describe_api_routes adds them once this
  // router is mounted.
  return r;
}

// The pool is passed only to the workspace routes. get_state moves into create_router.
http::Router create_api_router(StateProvider get_state, base::WorkerPool& pool) {
  http::Router api;
  // The two includes place the gateway routes and the workspace routes under the same /api prefix,
  // in one router.
  api.include(create_router(std::move(get_state)), "/api");
  api.include(create_workspace_router(pool), "/api");
  // Runs after both includes, so the workspace routes are described as well. If any mounted route
  // has no row in the guide, std::logic_error is thrown here, while the API router is being built.
  describe_api_routes(api);
  return api;
}

}  // namespace ostrel::gateway
