// Holds the route table to the API we promise and checks its generated documentation.
#include "gateway/route_guide.hpp"
#include "gateway/router.hpp"
#include "base/json_text.hpp"
#include "http/openapi.hpp"
#include "base/worker_pool.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;

// Each column is compared on its own, so a failure names whether the method, the path or the
// handler differs.
struct Row {
  std::string method;
  std::string path;
  std::string handler;
};

// The main router's routes, in registration order.
const std::vector<Row> kPromised = {
    {"GET", "/status", "get_status"},
    {"GET", "/guardrails", "get_guardrails"},
    {"PUT", "/guardrails/tier", "set_tier"},
    {"PUT", "/guardrails/override", "set_tool_override"},
    {"GET", "/approvals", "get_pending_approvals"},
    {"POST", "/approvals/resolve", "resolve_approval"},
    {"GET", "/audit", "get_audit_log"},
    {"GET", "/conversations", "list_conversations"},
    {"DELETE", "/conversations/{conv_id}", "delete_conversation"},
    {"PATCH", "/conversations/{conv_id}", "rename_conversation"},
    {"GET", "/conversations/{conv_id}/messages", "get_messages"},
    {"POST", "/conversations/cleanup", "cleanup_conversations"},
    {"GET", "/tools", "list_tools"},
    {"GET", "/tools/details", "get_tools_details"},
    {"GET", "/workers", "get_workers"},
    {"GET", "/workers/{task_id}", "get_worker_status"},
    {"POST", "/workers/{task_id}/cancel", "cancel_worker"},
    {"PATCH", "/workers/config", "update_worker_config"},
    {"GET", "/scheduler", "get_scheduler_status"},
    {"GET", "/scheduler/jobs", "list_scheduled_jobs"},
    {"GET", "/scheduler/jobs/{job_id}", "get_scheduled_job"},
    {"POST", "/scheduler/jobs/{job_id}/pause", "pause_scheduled_job"},
    {"POST", "/scheduler/jobs/{job_id}/resume", "resume_scheduled_job"},
    {"DELETE", "/scheduler/jobs/{job_id}", "delete_scheduled_job"},
    {"GET", "/scheduler/history", "get_scheduler_history"},
    {"GET", "/models", "get_model_routing"},
    {"PATCH", "/models/config", "update_model_routing"},
    {"GET", "/custom-tools", "list_custom_tools"},
    {"POST", "/custom-tools", "create_custom_tool"},
    {"DELETE", "/custom-tools/{tool_name}", "delete_custom_tool"},
    {"GET", "/keys/status", "get_key_status"},
    {"POST", "/keys", "set_api_key"},
    {"DELETE", "/keys/{provider}", "delete_api_key"},
    {"GET", "/config", "get_config"},
    {"PATCH", "/config", "update_config"},
    {"POST", "/setup/complete", "complete_setup"},
    {"GET", "/heartbeat", "get_heartbeat_status"},
    {"PUT", "/heartbeat", "update_heartbeat"},
    {"POST", "/heartbeat/start", "start_heartbeat"},
    {"POST", "/heartbeat/stop", "stop_heartbeat"},
    {"GET", "/keep-alive", "get_keep_alive_status"},
    {"PUT", "/keep-alive", "toggle_keep_alive"},
    {"GET", "/plans", "list_plans"},
    {"POST", "/plans", "create_plan"},
    {"GET", "/plans/active", "get_active_plan"},
    {"GET", "/plans/{plan_id}", "get_plan"},
    {"PUT", "/plans/{plan_id}/status", "update_plan_status"},
    {"PUT", "/plans/{plan_id}/steps/{step_index}", "update_plan_step"},
    {"DELETE", "/plans/{plan_id}", "delete_plan"},
    {"GET", "/pc/context", "get_pc_context"},
    {"GET", "/pc/status", "get_pc_status"},
    {"GET", "/pc/computer-use", "get_computer_use_status"},
    {"GET", "/pc/screenshot", "get_latest_screenshot"},
    {"GET", "/pc/workflows", "list_pc_workflows"},
    {"GET", "/skills", "list_skills"},
    {"GET", "/skills/saved", "list_saved_skills"},
    {"GET", "/skills/{skill_name}/export", "export_skill"},
    {"GET", "/skills/{skill_name}", "get_skill_detail"},
    {"GET", "/pc/shortcuts", "list_pc_shortcuts"},
    {"GET", "/browser/detect", "detect_browsers"},
    {"POST", "/browser/launch", "launch_browser_for_cdp"},
    {"POST", "/skills/import", "import_skill"},
    {"DELETE", "/skills/{skill_name}", "delete_skill_endpoint"},
    {"GET", "/memory/stats", "get_memory_stats"},
    {"GET", "/memory/facts", "get_facts"},
    {"DELETE", "/memory/facts/{fact_id}", "delete_fact"},
    {"GET", "/memory/goals", "get_goals"},
    {"GET", "/memory/goals/active", "get_active_goals"},
    {"GET", "/conversations/{conv_id}/summary", "get_conversation_summary"},
    {"GET", "/conversations/{conv_id}/checkpoints", "get_checkpoints"},
    {"GET", "/improvement/log", "get_improvement_log"},
    {"GET", "/improvement/stats", "get_improvement_stats"},
    {"GET", "/files", "download_file"},
    {"GET", "/wsl/status", "get_wsl_status"},
    {"PUT", "/wsl/enable", "enable_wsl"},
    {"POST", "/wsl/setup-complete", "mark_wsl_setup_complete"},
    {"GET", "/wsl/setup-guide", "get_wsl_setup_guide"},
    {"GET", "/updates/check", "check_for_update"},
    {"POST", "/updates/dismiss", "dismiss_update"},
    {"POST", "/updates/apply", "apply_update"},
    {"GET", "/connectors", "list_connectors"},
    {"GET", "/connectors/{name}", "get_connector"},
    {"PUT", "/connectors/{name}/config", "update_connector_config"},
    {"POST", "/connectors/{name}/test", "test_connector"},
    {"POST", "/connectors/{name}/send", "send_connector_message"},
    {"POST", "/connectors/{name}/start", "start_connector"},
    {"POST", "/connectors/{name}/stop", "stop_connector"},
    {"GET", "/connectors/{name}/bridge-status", "get_bridge_status"},
    {"PUT", "/connectors/{name}/auto-start", "set_connector_auto_start"},
    {"DELETE", "/connectors/{name}", "disconnect_connector"},
    {"POST", "/connectors/custom", "create_custom_connector"},
    {"POST", "/connectors/{name}/authorize", "authorize_connector"},
    {"GET", "/customization/theme.css", "get_custom_theme_css"},
    {"GET", "/customization/ui-config.json", "get_ui_config"},
    {"POST", "/customization/reset", "reset_customization"},
};

// Only the route table is read, so one default AppState is enough. The getter hands back that same
// pointer on every call.
http::Router main_router() {
  auto state = std::make_shared<AppState>();
  return create_router([state] { return state; });
}

// Order is compared row by row, not as a set. Moving a route breaks this test even if the set of
// routes stays the same, for example putting /plans/{plan_id} before /plans/active. The size is
// asserted first so that the indexed loop never reads past kPromised. Failure messages count rows
// from 1.
TEST(RouteTable, RegistersThePromisedRoutesInOrder) {
  http::Router router = main_router();
  std::vector<Row> actual;
  // Beast's to_string gives the upper-case verb name, such as "GET", matching the promised rows.
  for (const auto& route : router.routes())
    actual.push_back({std::string(boost::beast::http::to_string(route.method)), route.path, route.name});
  ASSERT_EQ(actual.size(), kPromised.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].method, kPromised[i].method) << "row " << i + 1;
    EXPECT_EQ(actual[i].path, kPromised[i].path) << "row " << i + 1;
    EXPECT_EQ(actual[i].handler, kPromised[i].handler) << "row " << i + 1;
  }
}

// The document as the gateway serves it: both routers under /api, fetched from /openapi.json.
TEST(RouteTable, ServedDocumentListsEveryRouteOnceAndValidatesAsOpenApi31) {
  // The api router runs on a one-worker pool. An outer router includes it and adds the document
  // route built from api alone, so the document describes the api routes and not /openapi.json
  // itself.
  auto state = std::make_shared<AppState>();
  base::WorkerPool pool{1};
  const http::Router api = create_api_router([state] { return state; }, pool);
  http::Router app;
  app.include(api);
  app.add(http::openapi_route(api, "Ostrel gateway", "test", "~/.ostrel/gateway-token",
                              api_introduction("~/.ostrel/gateway-token")));
  // Fetched through the test client, so the served body is what gets checked, not an in-memory
  // document.
  auto served = testing::TestClient(app).get("/openapi.json");
  ASSERT_EQ(served.status(), 200u);
  const json::value doc = served.json();
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  // The bearer scheme, so an API page offers to authorize; it says where the token is.
  EXPECT_EQ(doc.at("components").at("securitySchemes").at("bearer").at("scheme"), "bearer");

  // The tag names form the set of groups. Exactly 12 are expected, and each operation's first tag
  // must be one of them.
  std::set<std::string> groups;
  for (const auto& group : doc.at("tags").as_array()) groups.insert(std::string(group.at("name").as_string()));
  EXPECT_EQ(groups.size(), 12u) << "the subsystems of the API";
  std::set<std::string> ids;
  for (const auto& route : api.routes()) {
    std::string method(boost::beast::http::to_string(route.method));
    // OpenAPI path items key operations by lower-case method names, so the verb is lowered before
    // lookup.
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string path = route.path;
    // A route parameter written as {x:path} appears in the document as {x}. find points at the
    // colon, and erasing five characters removes ":path" but keeps the closing brace.
    if (auto p = path.find(":path}"); p != std::string::npos) path.erase(p, 5);
    // A missing path or method is asserted rather than expected, because the lines that follow
    // dereference op.
    const json::value* op = doc.at("paths").as_object().if_contains(path);
    ASSERT_NE(op, nullptr) << path;
    ASSERT_TRUE(op->as_object().contains(method)) << method << " " << path;
    const std::string id(op->at(method).at("operationId").as_string());
    // insert reports false for a repeat, so any operationId used twice across both routers fails
    // here.
    EXPECT_TRUE(ids.insert(id).second) << "operationId " << id << " is used twice";
    // The handler name, unless another router's handler has it too.
    if (id != route.name) EXPECT_EQ(id, "workspace_" + route.name) << method << " " << path;
    // Every route describes its successful answer in its own row, beyond the bare result kind.
    EXPECT_TRUE(route.answer_schema != nullptr) << method << " " << path << " does not describe its answer";
    // Each operation must require exactly the bearer scheme, with an empty scope list.
    EXPECT_EQ(op->at(method).at("security"), (json::array{json::object{{"bearer", json::array{}}}})) << path;
    // Grouped and summarised in words for readers of the API page, with its error answers.
    const json::value& operation = op->at(method);
    ASSERT_TRUE(operation.as_object().contains("tags")) << method << " " << path << " has no group";
    EXPECT_TRUE(groups.contains(std::string(operation.at("tags").at(0).as_string()))) << path;
    // A summary equal to the operationId would mean no words were written for it.
    EXPECT_NE(operation.at("summary"), operation.at("operationId")) << method << " " << path;
    EXPECT_TRUE(operation.at("responses").as_object().contains("500")) << method << " " << path;
    // A route that takes a body must also document a 413 answer.
    if (route.body) EXPECT_TRUE(operation.at("responses").as_object().contains("413")) << method << " " << path;
    const json::value& ok = operation.at("responses").at("200");
    // Every 200 answer declares exactly one media type, except download_file, which declares
    // several and is checked below.
    if (route.name != "download_file") EXPECT_EQ(ok.at("content").as_object().size(), 1u) << path;
  }
  // The attachment download declares the media types it sends.
  const json::object& sent = doc.at("paths").at("/api/files").at("get").at("responses").at("200").at("content").as_object();
  EXPECT_TRUE(sent.contains("text/plain"));
  EXPECT_TRUE(sent.contains("application/octet-stream"));
  // "Try it out" sends a tier the gateway takes.
  EXPECT_EQ(doc.at("components").at("schemas").at("TierUpdate").at("properties").at("tier").at("enum"),
            (json::array{"supervised", "balanced", "autonomous"}));
  // The live updates socket is described, with how it is authenticated.
  const std::string intro(doc.at("info").at("description").as_string());
  // The introduction must name the socket's token form and the customization update event.
  EXPECT_NE(intro.find("ostrel.token.<token>"), std::string::npos);
  EXPECT_NE(intro.find("ui_customization_updated"), std::string::npos);
  // Both routers have a download_file handler. One keeps the plain name and the other must carry
  // the workspace_ prefix required above.
  EXPECT_TRUE(ids.contains("download_file"));
  EXPECT_TRUE(ids.contains("workspace_download_file"));

  // Validated by the Python validator on PATH (our machines' python3 has it; Debian does not
  // package it), said plainly where it is missing.
  if (std::system("python3 -c 'import openapi_spec_validator' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "NOT VALIDATED: python3 on PATH cannot import the OpenAPI document validator (module openapi_spec_validator)";
  // The process id in the name keeps test runs that happen at the same time from writing the same
  // file.
  auto file = std::filesystem::temp_directory_path() / ("ostrel-openapi-" + std::to_string(::getpid()) + ".json");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the validator opens it.
  std::ofstream(file) << served.raw.body;
  std::string command = "python3 -c 'import json,sys; from openapi_spec_validator import validate; "
                        "validate(json.load(open(sys.argv[1])))' " + file.string();
  // std::system returns nonzero when python exits nonzero, which is what happens when validate
  // raises.
  EXPECT_EQ(std::system(command.c_str()), 0) << "the validator refused the document; its reason is printed above";
  // EXPECT does not abort, so the file is removed whether or not the validator accepted it.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace ostrel::gateway
