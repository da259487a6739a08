/*
 * Gives every route mounted under /api its group, short summary and error answers for the API
 * document, all taken from one table keyed by method and path. describe_api_routes walks the
 * router's routes, turns each into a key such as "GET /plans/{plan_id}" with key_of, finds that
 * key in guides() and copies the row onto the route. A route with no row stops with
 * std::logic_error, so a new route needs a new row here too. A row whose route is never registered
 * is never looked up and costs nothing. api_introduction builds the Markdown that opens the
 * document, and only its authentication paragraph depends on whether a token is used.
 */
#include "gateway/route_guide.hpp"

#include <boost/beast/http/verb.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::gateway {

namespace {

using Errors = std::vector<http::ErrorAnswer>;

// One row of the guide. tag is the group the route is listed under, summary is its few-word
// description, and errors holds the failure answers listed beside it. errors defaults to an empty
// list, so a route with nothing to list leaves it out, as "GET /status" does.
struct Guide {
  // These views point into string literals and the namespace-scope constants below, which exist
  // for the whole run of the program, so a row's texts stay readable whenever the guide is used.
  std::string_view tag;
  std::string_view summary;
  Errors errors = {};
};

// The groups, in the order the document lists them.
constexpr std::string_view kStatus = "Status";
// Each tag is the exact text of a group. Routes share a group only when they use the same
// constant, so a row meant for an existing group must reuse that group's constant, not a copy of
// its text.
constexpr std::string_view kOversight = "Guardrails and approvals";
// kMemory collects conversations, plans, remembered facts and goals, as well as conversation
// summaries and checkpoints, even where those routes answer from different services.
constexpr std::string_view kMemory = "Conversations and memory";
// kTools also collects the worker pool, the scheduler and custom tools. kSettings collects models,
// keys, configuration, setup, the heartbeat and keep-alive.
constexpr std::string_view kTools = "Tools";
constexpr std::string_view kSettings = "Settings and keys";
constexpr std::string_view kDesktop = "Desktop";
constexpr std::string_view kSkills = "Skills";
constexpr std::string_view kConnectors = "Connectors";
constexpr std::string_view kUpdates = "Updates";
// Used by /files and by the workspace routes that create_workspace_router adds, so those routes
// have their rows in this table as well.
constexpr std::string_view kFiles = "Workspace and files";
constexpr std::string_view kCustomization = "Customization";
constexpr std::string_view kWsl = "WSL";

// Error answers several routes share.
const http::ErrorAnswer kNoConfig{500, "Config not loaded"};
// Each constant pairs a status code with a detail text. Routes that fail in the same way share one
// constant, so every such route lists the same text.
const http::ErrorAnswer kNoGuardrails{500, "Guardrails not initialized"};
const http::ErrorAnswer kNoPool{500, "Worker pool not initialized"};
const http::ErrorAnswer kNoScheduler{500, "Scheduler not initialized"};
// 503 rather than the 500 of kNoScheduler: here the scheduler exists but its job store cannot be
// read. Every scheduler route lists both answers.
const http::ErrorAnswer kSchedulerDown{503, "Scheduler unavailable: the job store cannot be read"};
// Each route that acts on one job lists this 404 together with kNoScheduler and kSchedulerDown,
// three answers in all.
const http::ErrorAnswer kNoJob{404, "Job daily-digest not found"};
const http::ErrorAnswer kNoAgent{500, "Agent not initialized"};
// Routes taking a plan_id list this answer, except the step route. That route gives its own 404
// text, which names both the plan and the step.
const http::ErrorAnswer kNoPlan{404, "Plan 3f2a9c not found"};
const http::ErrorAnswer kNoMemory{500, "Memory not initialized"};
const http::ErrorAnswer kNoHeartbeat{500, "Heartbeat not initialized"};
const http::ErrorAnswer kNoSecrets{500, "Secrets store not initialized"};
const http::ErrorAnswer kNoSkill{404, "Skill not found: weekly_report"};
const http::ErrorAnswer kNoConnectors{500, "Connector manager not initialized"};
// Each /connectors/{name} route opens its error list with this 404 and ends it with kNoConnectors;
// route-specific answers go between the two.
const http::ErrorAnswer kNoConnector{404, "Connector 'telegram' not found"};
// Shared by send and start, the two connector routes whose rows list a 400 for a connector that is
// not configured.
const http::ErrorAnswer kNotConfigured{400, "Telegram is not configured"};
// Shared by /files, the customization files and the workspace routes that read, download or write
// a file.
const http::ErrorAnswer kAccessDenied{403, "Access denied"};
// Listed only by workspace routes, the ones that take a path to a folder or file.
const http::ErrorAnswer kInvalidPath{400, "Invalid path"};

// Keyed by method and path under /api.
const std::map<std::string, Guide, std::less<>>& guides() {
  // A function-local static, so it is built once on the first call, and C++ initialises it only
  // once even when callers run at the same time; later calls reuse it. std::less<> lets find take
  // a string_view as well as a std::string. If two rows in the initializer list had the same key,
  // std::map would keep the first one and drop the later one without any error.
  static const std::map<std::string, Guide, std::less<>> table{
      {"GET /status", {kStatus, "Read the gateway's status: version, agent, tools and services"}},
      {"GET /guardrails", {kOversight, "Read the guardrail tier, the tiers and the tool overrides", {kNoGuardrails}}},
      {"PUT /guardrails/tier",
       {kOversight, "Set the guardrail tier",
        {{400, "Invalid tier: strict"}, kNoGuardrails, kNoConfig}}},
      {"PUT /guardrails/override", {kOversight, "Enable a tool or make it ask for approval", {kNoGuardrails}}},
      {"GET /approvals", {kOversight, "List the actions waiting for approval", {kNoGuardrails}}},
      {"POST /approvals/resolve",
       {kOversight, "Approve or refuse a waiting action", {{404, "Approval 7b1e0d not found"}, kNoGuardrails}}},
      {"GET /audit", {kOversight, "Read the audit log, newest first", {kNoGuardrails}}},
      {"GET /conversations", {kMemory, "List conversations, newest first", {kNoAgent}}},
      {"DELETE /conversations/{conv_id}", {kMemory, "Delete a conversation", {kNoAgent}}},
      {"PATCH /conversations/{conv_id}", {kMemory, "Rename a conversation", {kNoAgent}}},
      {"GET /conversations/{conv_id}/messages", {kMemory, "Read a conversation's messages", {kNoAgent}}},
      {"POST /conversations/cleanup", {kMemory, "Delete conversations older than the configured age", {kNoAgent}}},
      {"GET /tools", {kTools, "List the agent's tools"}},
      {"GET /tools/details", {kTools, "List the tools by category, with their settings"}},
      {"GET /workers", {kTools, "List background workers: running, queued and finished", {kNoPool}}},
      {"GET /workers/{task_id}", {kTools, "Read one worker's status", {{404, "Worker 5d1c not found"}, kNoPool}}},
      {"POST /workers/{task_id}/cancel",
       {kTools, "Cancel a running worker", {{404, "Worker 5d1c not found or not running"}, kNoPool}}},
      {"PATCH /workers/config", {kTools, "Change the worker pool's settings", {{500, "Not initialized"}}}},
      {"GET /scheduler", {kTools, "Read the scheduler's state and its jobs", {kNoScheduler, kSchedulerDown}}},
      {"GET /scheduler/jobs", {kTools, "List scheduled jobs", {kNoScheduler, kSchedulerDown}}},
      {"GET /scheduler/jobs/{job_id}", {kTools, "Read one scheduled job", {kNoJob, kNoScheduler, kSchedulerDown}}},
      {"POST /scheduler/jobs/{job_id}/pause", {kTools, "Pause a scheduled job", {kNoJob, kNoScheduler, kSchedulerDown}}},
      {"POST /scheduler/jobs/{job_id}/resume", {kTools, "Resume a paused job", {kNoJob, kNoScheduler, kSchedulerDown}}},
      {"DELETE /scheduler/jobs/{job_id}", {kTools, "Delete a scheduled job", {kNoJob, kNoScheduler, kSchedulerDown}}},
      {"GET /scheduler/history", {kTools, "Read recent job runs", {kNoScheduler, kSchedulerDown}}},
      {"GET /models", {kSettings, "Read the available models and how tasks are routed to them"}},
      {"PATCH /models/config", {kSettings, "Change model routing", {kNoConfig}}},
      {"GET /custom-tools", {kTools, "List custom tools"}},
      {"POST /custom-tools",
       {kTools, "Create a custom tool from Python code",
        {{400, "Tool name must be lowercase, start with a letter, and contain only letters, numbers, and underscores."},
         {400, "Code cannot be empty."},
         {400, "Code must define a 'main(args: dict) -> dict' function."}}}},
      {"DELETE /custom-tools/{tool_name}", {kTools, "Delete a custom tool", {{404, "Custom tool not found: word_count"}}}},
      {"GET /keys/status", {kSettings, "Tell which providers have an API key (never the keys)"}},
      {"POST /keys", {kSettings, "Save a provider's API key", {{400, "API key cannot be empty"}, kNoSecrets}}},
      {"DELETE /keys/{provider}", {kSettings, "Remove a provider's API key", {kNoSecrets}}},
      {"GET /config", {kSettings, "Read the configuration", {kNoConfig}}},
      {"PATCH /config", {kSettings, "Change part of the configuration", {kNoConfig}}},
      {"POST /setup/complete", {kSettings, "Mark first-run setup as done", {kNoConfig}}},
      {"GET /heartbeat", {kSettings, "Read the heartbeat's settings and state", {kNoHeartbeat}}},
      {"PUT /heartbeat", {kSettings, "Change the heartbeat's settings", {kNoHeartbeat}}},
      {"POST /heartbeat/start", {kSettings, "Start the heartbeat", {kNoHeartbeat}}},
      {"POST /heartbeat/stop", {kSettings, "Stop the heartbeat", {kNoHeartbeat}}},
      {"GET /keep-alive", {kSettings, "Read whether the computer is kept awake", {{500, "Keep-alive not initialized"}}}},
      {"PUT /keep-alive", {kSettings, "Keep the computer awake, or stop", {{500, "Keep-alive not initialized"}}}},
      {"GET /plans", {kMemory, "List plans", {kNoAgent}}},
      {"POST /plans", {kMemory, "Create a plan", {kNoAgent}}},
      {"GET /plans/active", {kMemory, "Read the active plan, or null", {kNoAgent}}},
      {"GET /plans/{plan_id}", {kMemory, "Read a plan", {kNoPlan, kNoAgent}}},
      {"PUT /plans/{plan_id}/status", {kMemory, "Set a plan's status", {kNoPlan, kNoAgent}}},
      {"PUT /plans/{plan_id}/steps/{step_index}",
       {kMemory, "Set a plan step's status and result", {{404, "Plan 3f2a9c or step 4 not found"}, kNoAgent}}},
      {"DELETE /plans/{plan_id}", {kMemory, "Delete a plan", {kNoPlan, kNoAgent}}},
      {"GET /pc/context", {kDesktop, "Read the desktop context: active app, window, mouse"}},
      {"GET /pc/status", {kDesktop, "Read whether desktop control is available, and what it can do"}},
      {"GET /pc/computer-use", {kDesktop, "Read the computer-use agent's status"}},
      {"GET /pc/screenshot", {kDesktop, "Read the latest screenshot as base64"}},
      {"GET /pc/workflows", {kDesktop, "List saved desktop workflows and templates"}},
      {"GET /skills", {kSkills, "List skills, optionally of one category"}},
      {"GET /skills/saved", {kSkills, "List skills made by the user or the agent"}},
      {"GET /skills/{skill_name}/export", {kSkills, "Export a skill as a package, with its scripts", {kNoSkill}}},
      {"GET /skills/{skill_name}", {kSkills, "Read a skill", {kNoSkill}}},
      {"GET /pc/shortcuts", {kDesktop, "List keyboard shortcuts"}},
      {"GET /browser/detect", {kDesktop, "Find the Chromium-family browsers installed"}},
      {"POST /browser/launch",
       {kDesktop, "Launch a browser the agent can drive, keeping its logins",
        {{400, "executable_path is required"},
         {400, "cdp_port must be a whole number from 1 to 65535"},
         {500, "Failed to launch browser: permission denied"}}}},
      {"POST /skills/import",
       {kSkills, "Import a skill package",
        {{400, "Missing required fields: instructions"},
         {400, "'web_research' is a built-in skill; choose another name"},
         {400, "Invalid script name: ../run.py"}}}},
      {"DELETE /skills/{skill_name}",
       {kSkills, "Delete a saved skill", {kNoSkill, {404, "Cannot delete built-in skill: web_research"}}}},
      {"GET /memory/stats", {kMemory, "Read memory statistics", {kNoMemory}}},
      {"GET /memory/facts", {kMemory, "List remembered facts", {kNoMemory}}},
      {"DELETE /memory/facts/{fact_id}", {kMemory, "Forget a fact", {kNoMemory}}},
      {"GET /memory/goals", {kMemory, "List goals", {kNoMemory}}},
      {"GET /memory/goals/active", {kMemory, "List active goals", {kNoMemory}}},
      {"GET /conversations/{conv_id}/summary", {kMemory, "Read a conversation's summary", {kNoMemory}}},
      {"GET /conversations/{conv_id}/checkpoints", {kMemory, "List a conversation's checkpoints", {kNoMemory}}},
      {"GET /improvement/log", {kSkills, "Read the log of skills the agent created, changed or deleted"}},
      {"GET /improvement/stats", {kSkills, "Read self-improvement statistics"}},
      {"GET /files", {kFiles, "Download a file by its path (attachment previews)", {{404, "File not found"}, kAccessDenied}}},
      {"GET /wsl/status", {kWsl, "Read whether WSL is available and enabled"}},
      {"PUT /wsl/enable", {kWsl, "Turn WSL integration on or off", {kNoConfig}}},
      {"POST /wsl/setup-complete", {kWsl, "Mark WSL setup as done", {kNoConfig}}},
      {"GET /wsl/setup-guide", {kWsl, "Read the WSL setup steps"}},
      {"GET /updates/check", {kUpdates, "Check for a newer version", {{500, "Updater not initialized"}}}},
      {"POST /updates/dismiss", {kUpdates, "Hide the update banner for a version", {kNoConfig}}},
      {"POST /updates/apply", {kUpdates, "Install the newest version and restart", {{500, "Updater not initialized"}}}},
      {"GET /connectors", {kConnectors, "List connectors and their status", {kNoConnectors}}},
      {"GET /connectors/{name}", {kConnectors, "Read a connector's status and settings", {kNoConnector, kNoConnectors}}},
      {"PUT /connectors/{name}/config",
       {kConnectors, "Save a connector's settings",
        {kNoConnector, {400, "base_url must be a text"}, kNoConnectors}}},
      {"POST /connectors/{name}/test", {kConnectors, "Test a connector's connection", {kNoConnector, kNoConnectors}}},
      {"POST /connectors/{name}/send",
       {kConnectors, "Send a test message through a connector", {kNoConnector, kNotConfigured, kNoConnectors}}},
      {"POST /connectors/{name}/start",
       {kConnectors, "Start a connector's two-way messaging", {kNoConnector, kNotConfigured, kNoConnectors}}},
      {"POST /connectors/{name}/stop", {kConnectors, "Stop a connector's two-way messaging", {kNoConnector, kNoConnectors}}},
      {"GET /connectors/{name}/bridge-status",
       {kConnectors, "Read whether a connector's two-way bridge runs", {kNoConnector, kNoConnectors}}},
      {"PUT /connectors/{name}/auto-start",
       {kConnectors, "Start a connector with the gateway, or not",
        {kNoConnector, {400, "Telegram must be configured before enabling auto-start"}, kNoConnectors}}},
      {"DELETE /connectors/{name}",
       {kConnectors, "Remove a connector's settings, or a custom connector", {kNoConnector, kNoConnectors}}},
      {"POST /connectors/custom",
       {kConnectors, "Create a custom API connector", {{400, "A custom connector with ID 'weather' already exists"}, kNoConnectors}}},
      {"POST /connectors/{name}/authorize",
       {kConnectors, "Sign a Google connector in (OAuth in the browser)",
        {kNoConnector, {400, "Gmail does not support OAuth"}, kNoConnectors}}},
      {"GET /customization/theme.css", {kCustomization, "Read the custom theme's CSS", {kAccessDenied}}},
      {"GET /customization/ui-config.json", {kCustomization, "Read the UI layout settings", {kAccessDenied}}},
      {"POST /customization/reset", {kCustomization, "Remove custom theme and layout, and reload the UI"}},
      {"GET /workspace/manifest", {kFiles, "List every workspace file with its change time, for sync"}},
      {"GET /workspace/files", {kFiles, "List a workspace folder", {{404, "Path not found"}, kInvalidPath}}},
      {"GET /workspace/files/{file_path}",
       {kFiles, "Read a workspace file: text, or base64 for binary", {{404, "File not found"}, kAccessDenied, kInvalidPath}}},
      {"GET /workspace/download/{file_path}",
       {kFiles, "Download a workspace file", {{404, "File not found"}, kAccessDenied, kInvalidPath}}},
      {"POST /workspace/files", {kFiles, "Write a workspace file", {kAccessDenied, kInvalidPath}}},
      {"DELETE /workspace/files/{file_path}",
       {kFiles, "Delete a workspace file or folder",
        {{404, "Not found"}, {400, "Cannot delete the workspace root"}, kInvalidPath}}},
      {"GET /workspace", {kFiles, "Read the workspace folder and its totals"}},
      {"PATCH /workspace", {kFiles, "Change the workspace folder"}},
  };
  // Returned by reference to the static map, which lives until the program ends, so callers may
  // keep the reference and look rows up at any time.
  return table;
}

// "GET /plans/{plan_id}" for a route mounted at "/api/plans/{plan_id}"; "{x:path}" reads "{x}".
std::string key_of(const http::Route& route) {
  // Removes the mount prefix: "/api/plans/{plan_id}" becomes "/plans/{plan_id}", the form used by
  // the table's keys. A path without the prefix is used unchanged.
  std::string path = route.path.starts_with("/api") ? route.path.substr(4) : route.path;
  // A "{name:path}" segment loses its five characters ":path", so
  // "/workspace/files/{file_path:path}" becomes "/workspace/files/{file_path}" and matches its
  // row. Only the first occurrence is found and erased.
  if (auto rest = path.find(":path}"); rest != std::string::npos) path.erase(rest, 5);
  // Beast writes the verb in upper case ("GET", "DELETE"). The key is that verb, one space and the
  // path, e.g. "PUT /plans/{plan_id}/steps/{step_index}".
  return std::string(boost::beast::http::to_string(route.method)) + " " + path;
}

}  // namespace

void describe_api_routes(http::Router& api) {
  // describe_routes hands each route to this lambda, which changes the route in place.
  api.describe_routes([](http::Route& route) {
    const std::string key = key_of(route);
    auto found = guides().find(key);
    // The message names the missing key, so the row to add can be read straight from it. Because
    // the throw happens inside describe_routes, building the router fails instead of the route
    // appearing in the document with no group.
    if (found == guides().end()) throw std::logic_error("the route guide has no row for " + key);
    route.tag = found->second.tag;
    route.summary = found->second.summary;
    // All three values come from the same row, so a route's group, summary and errors always
    // belong together.
    route.errors = found->second.errors;
  });
}

// Only the authentication paragraph depends on token_location. The WebSocket, event and error
// paragraphs are the same with or without a token.
std::string api_introduction(const std::optional<std::string>& token_location) {
  // With a location, the paragraph quotes it in backticks exactly as given and describes the
  // Bearer header. Without one, it says the gateway was started with --no-auth.
  const std::string authentication =
      token_location
          ? "**Authentication.** Every request under `/api` and `/ws` carries the access token kept in `" +
                *token_location +
                "` on this computer: `Authorization: Bearer <token>`. Press *Authorize* and paste the token; this "
                "page keeps it for its own origin only.\n\n"
          : std::string("**Authentication.** This gateway was started with `--no-auth`: requests carry no token.\n\n");
  // The parts are joined with blank lines ("\n\n") so Markdown shows each as its own paragraph and
  // the event as a list item. The text gives two error shapes: a single detail text, and for 422 a
  // list with one entry per failing field.
  return "The REST API of the Ostrel gateway, for the agent's browser UI. It serves only this computer.\n\n" +
         authentication +
         "**Live updates: `GET /ws`** (WebSocket). The browser cannot set headers on a WebSocket, so the token "
         "travels as a subprotocol: offer `ostrel.token.<token>` together with `ostrel`; the gateway answers with "
         "`ostrel` and never echoes the token. A wrong or missing token is refused before the upgrade (401). The "
         "server sends JSON text messages, one event each, with a `type`:\n\n"
         "- `{\"type\": \"ui_customization_updated\", \"changed\": \"all\"}`: the theme or layout files changed "
         "(`POST /api/customization/reset`); reload `/api/customization/theme.css` and "
         "`/api/customization/ui-config.json`.\n\n"
         "What the client sends is ignored. When the gateway stops it closes the socket with code 1001 (going "
         "away).\n\n"
         "**Errors** answer `{\"detail\": \"<what went wrong>\"}`; a request that does not fit its parameters or "
         "body answers 422 with `{\"detail\": [{\"loc\", \"msg\", \"type\", \"input\"}, ...]}`, one entry per "
         "failing field.";
}

}  // namespace ostrel::gateway
