// What every oversight route hands to its service, what it answers without one, and what the
// router refuses before any service is called.
#include "gateway/oversight_fakes.hpp"
#include "base/json_text.hpp"

namespace ostrel::gateway::testing {
namespace {

struct Case {
  http::Verb method;
  std::string target;
  std::optional<std::string> body;
  std::vector<std::string> calls;  // or, in the absent table, the expected answer
};

constexpr auto GET = http::Verb::get;
constexpr auto PUT = http::Verb::put;
constexpr auto POST = http::Verb::post;
constexpr auto PATCH = http::Verb::patch;
constexpr auto DELETE = http::Verb::delete_;

// Each row runs with a fresh call log and passes only if the answer is 200 and the recorded calls
// equal the expected list exactly, in order. The rows fix the defaults: audit limit 50 and offset
// 0, conversations 50, facts and goals 50 with a null filter, checkpoints 10, and plans 20. Query
// values replace them, so "/audit?limit=5&offset=100" becomes recent(5, 100). An empty title is
// passed on as "" and is not refused.
TEST_F(OversightRoutes, PassesParametersAndDefaultsToTheServiceUnchanged) {
  const std::vector<Case> cases = {
      {GET, "/audit", {}, {"recent(50, 0)"}},
      {GET, "/audit?limit=5&offset=100", {}, {"recent(5, 100)"}},
      {POST, "/approvals/resolve", R"({"approval_id": "a1", "approved": false})", {"resolve_approval(\"a1\", false)"}},
      {GET, "/conversations", {}, {"list_conversations(50)"}},
      {DELETE, "/conversations/c1", {}, {"delete_conversation(\"c1\")"}},
      {PATCH, "/conversations/c1", R"({"title": ""})", {"rename_conversation(\"c1\", \"\")"}},
      {GET, "/conversations/c1/messages", {}, {"get_messages(\"c1\")"}},
      {GET, "/memory/stats", {}, {"get_memory_stats()"}},
      {GET, "/memory/facts", {}, {"get_facts(null, 50)"}},
      {GET, "/memory/facts?category=work&limit=3", {}, {"get_facts(\"work\", 3)"}},
      {DELETE, "/memory/facts/42", {}, {"delete_fact(42)"}},
      {GET, "/memory/goals", {}, {"get_all_goals(null, 50)"}},
      {GET, "/memory/goals/active?conversation_id=c1", {}, {"get_active_goals(\"c1\")"}},
      {GET, "/conversations/c1/summary", {}, {"get_conversation_summary(\"c1\")"}},
      {GET, "/conversations/c1/checkpoints", {}, {"list_checkpoints(\"c1\", 10)"}},
      {GET, "/plans", {}, {"list_plans(null, 20)"}},
      {GET, "/plans?conversation_id=c1&limit=2", {}, {"list_plans(\"c1\", 2)"}},
      {POST, "/plans", R"({"title": "T", "steps": [{"description": "a"}]})",
       {R"(create_plan("T", [{"description":"a"}], null, null))"}},
      {POST, "/plans", R"({"title": "T", "steps": [], "goal": "g", "conversation_id": "c1"})",
       {R"(create_plan("T", [], "g", "c1"))"}},
      {GET, "/plans/active", {}, {"get_active_plan(null)"}},  // never get_plan("active")
      {GET, "/plans/p1", {}, {"get_plan(\"p1\")"}},
      {PUT, "/plans/p1/status", R"({"status": "paused"})", {"set_plan_status(\"p1\", \"paused\")"}},
      // The path names the step; the body's own step_index is not used.
      {PUT, "/plans/p1/steps/1", R"({"step_index": 0, "status": "done", "result": "ok"})",
       {"update_step(\"p1\", 1, \"done\", \"ok\")"}},
      {PUT, "/plans/p1/steps/0", R"({"step_index": 0, "status": "running"})",
       {"update_step(\"p1\", 0, \"running\", null)"}},
      {DELETE, "/plans/p1", {}, {"delete_plan(\"p1\")"}},
  };
  // The resolve row names approval a1 and expects 200, so the guardrails fake is told of a1 before
  // the loop runs.
  guardrails_->known_approvals = {"a1"};
  auto c = client();
  for (const auto& [method, target, body, expected] : cases) {
    // Cleared before every request so that the comparison below sees only this row's calls and not
    // those left by earlier rows.
    log_->calls.clear();
    auto r = c.request(method, target, body);
    // The body is streamed on failure so that an unexpected status shows the route's own error
    // detail.
    EXPECT_EQ(r.status(), 200u) << target << ": " << r.raw.body;
    EXPECT_EQ(calls(), expected) << target;
  }
}

// Replaces the shared state with a default AppState, so no service is present, then compares the
// status and the exact body text. Reads answer 200 with an empty shape: an empty list, a zero
// count, a null summary or a null plan. Writes that need a service answer 500, with a detail
// naming that service. Deleting and renaming a conversation still answer 200. The tier is checked
// before the service: "reckless" gets 400 while "balanced" gets 500.
TEST_F(OversightRoutes, AnswersWithoutTheirServices) {
  struct Absent {
    http::Verb method;
    std::string target;
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
  };
  const std::vector<Absent> cases = {
      {GET, "/guardrails", {}, 500, R"({"detail":"Guardrails not initialized"})"},
      {PUT, "/guardrails/tier", R"({"tier": "balanced"})", 500, R"({"detail":"Guardrails not initialized"})"},
      {PUT, "/guardrails/tier", R"({"tier": "reckless"})", 400, R"({"detail":"Invalid tier: reckless"})"},
      {PUT, "/guardrails/override", R"({"tool_name": "shell"})", 500, R"({"detail":"Config not loaded"})"},
      {GET, "/approvals", {}, 200, "[]"},
      {POST, "/approvals/resolve", R"({"approval_id": "a1", "approved": true})", 500,
       R"({"detail":"Guardrails not initialized"})"},
      {GET, "/audit", {}, 200, R"({"entries":[],"total":0})"},
      {GET, "/conversations", {}, 200, "[]"},
      {DELETE, "/conversations/c1", {}, 200, R"({"message":"Deleted"})"},
      {PATCH, "/conversations/c1", R"({"title": "New"})", 200, R"({"message":"Renamed","title":"New"})"},
      {GET, "/conversations/c1/messages", {}, 200, "[]"},
      {POST, "/conversations/cleanup", {}, 200, R"({"deleted":0})"},
      {GET, "/memory/stats", {}, 200, "{}"},
      {GET, "/memory/facts", {}, 200, R"({"facts":[],"count":0})"},
      {DELETE, "/memory/facts/3", {}, 500, R"({"detail":"Memory not initialized"})"},
      {GET, "/memory/goals", {}, 200, R"({"goals":[],"count":0})"},
      {GET, "/memory/goals/active", {}, 200, R"({"goals":[],"count":0})"},
      {GET, "/conversations/c1/summary", {}, 200, R"({"summary":null})"},
      {GET, "/conversations/c1/checkpoints", {}, 200, R"({"checkpoints":[],"count":0})"},
      {GET, "/plans", {}, 200, "[]"},
      {POST, "/plans", R"({"title": "T", "steps": []})", 500, R"({"detail":"Agent not initialized"})"},
      {GET, "/plans/active", {}, 200, "null"},
      {GET, "/plans/p1", {}, 500, R"({"detail":"Agent not initialized"})"},
      {PUT, "/plans/p1/status", R"({"status": "done"})", 500, R"({"detail":"Agent not initialized"})"},
      {PUT, "/plans/p1/steps/0", R"({"step_index": 0, "status": "done"})", 500, R"({"detail":"Agent not initialized"})"},
      {DELETE, "/plans/p1", {}, 500, R"({"detail":"Agent not initialized"})"},
  };
  *state_ = AppState{};
  auto c = client();
  for (const auto& [method, target, body, status, answer] : cases) {
    auto r = c.request(method, target, body);
    // The raw text is compared, not parsed JSON, so key order and spacing are part of the check,
    // as in {"message":"Renamed","title":"New"}.
    EXPECT_EQ(r.status(), status) << target;
    EXPECT_EQ(r.raw.body, answer) << target;
  }
}

// Each row carries a value of the wrong type or leaves one out. The cases are a fact id that is
// not an integer (abc, 1.5), a step index that is not an integer, a body without step_index, a
// plan without steps, and a limit that is not numeric or is empty. Every row must answer 422. The
// log is never cleared here, so the single emptiness check at the end covers all seven requests
// together: validation must refuse each one before any service records a call.
TEST_F(OversightRoutes, RefusesMistypedInputWith422BeforeAnyServiceIsCalled) {
  const std::vector<Case> cases = {
      {DELETE, "/memory/facts/abc", {}, {}},
      {DELETE, "/memory/facts/1.5", {}, {}},
      {PUT, "/plans/p1/steps/first", R"({"step_index": 0, "status": "done"})", {}},
      {PUT, "/plans/p1/steps/0", R"({"status": "done"})", {}},  // step_index is required in the body too
      {POST, "/plans", R"({"title": "T"})", {}},
      {GET, "/audit?limit=ten", {}, {}},
      {GET, "/conversations/c1/checkpoints?limit=", {}, {}},
  };
  auto c = client();
  // The fourth field goes unread here because the final check on calls() stands for every row.
  for (const auto& [method, target, body, unused] : cases) {
    auto r = c.request(method, target, body);
    EXPECT_EQ(r.status(), 422u) << target;
  }
  EXPECT_TRUE(calls().empty());
}

// Each list view must be an object with exactly two keys. Its first value must equal the fake
// store's list for that kind, and "count" must be 3. The summary route answers null while the
// store has no summary. Once the store has one, it answers that object whole, wrapped under
// "summary".
TEST_F(OversightRoutes, ListViewsCountWhatTheStoreReturned) {
  auto c = client();
  const std::pair<const char*, const char*> views[] = {{"/memory/facts", "facts"},
                                                       {"/memory/goals", "goals"},
                                                       {"/memory/goals/active", "goals"},
                                                       {"/conversations/c1/checkpoints", "checkpoints"}};
  for (const auto& [target, kind] : views) {
    auto answer = c.get(target).json().as_object();
    ASSERT_EQ(answer.size(), 2u) << target;
    // A parsed Boost.JSON object keeps its keys in insertion order, so begin() is the first key in
    // the answer text. The list must therefore come before "count".
    EXPECT_EQ(answer.begin()->value(), memory_->lists.at(kind)) << target;
    EXPECT_EQ(answer.at("count"), 3) << target;
  }
  EXPECT_EQ(c.get("/memory/stats").json(), memory_->stats);
  EXPECT_EQ(c.get("/conversations/c1/summary").raw.body, R"({"summary":null})");
  memory_->summary = json::object{{"conversation_id", "c1"}, {"summary", "talked"}, {"updated_at", "2026-01-01T10:00:00Z"}};
  EXPECT_EQ(c.get("/conversations/c1/summary").json(), (json::object{{"summary", memory_->summary}}));
}

// A conversation_auto_delete_days of 0 or below disables cleanup: the answer carries a message and
// the service is never called. A positive value is passed as the age. For example, 30 gives
// cleanup_stale_conversations(30), and the answer echoes deleted 3 and max_age_days 30.
TEST_F(OversightRoutes, CleanupUsesTheConfiguredAgeOrReportsItDisabled) {
  struct Row {
    int days;
    std::string answer;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {0, R"({"deleted":0,"message":"Auto-delete is disabled"})", {}},
      {-5, R"({"deleted":0,"message":"Auto-delete is disabled"})", {}},
      {30, R"({"deleted":3,"max_age_days":30})", {"cleanup_stale_conversations(30)"}},
  };
  auto c = client();
  for (const auto& row : rows) {
    log_->calls.clear();
    state_->config->memory.conversation_auto_delete_days = row.days;
    auto r = c.post("/conversations/cleanup");
    EXPECT_EQ(r.status(), 200u);
    EXPECT_EQ(r.raw.body, row.answer) << row.days;
    EXPECT_EQ(calls(), row.calls) << row.days;
  }
  // With no config at all, the answer is the bare {"deleted":0} also seen when services are
  // absent, without the disabled message.
  state_->config.reset();
  EXPECT_EQ(c.post("/conversations/cleanup").raw.body, R"({"deleted":0})");
}

// Known plans answer the planner fake's plan, serialized exactly. Unknown plan ids, and unknown
// plan-and-step pairs, answer 404 with those values echoed in the detail. Step -1 passes the
// integer check that produces 422 elsewhere, reaches the planner, and gets 404. POST /plans
// answers the same serialized plan that the fake holds.
TEST_F(OversightRoutes, PlansAnswerThePlannersResultOr404) {
  struct Row {
    http::Verb method;
    std::string target;
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
  };
  // Serialized once, so every row that expects the plan compares against identical text.
  const std::string plan = json::serialize(agent_->plans.plan);
  const std::vector<Row> rows = {
      {GET, "/plans/p1", {}, 200, plan},
      {GET, "/plans/zz", {}, 404, R"({"detail":"Plan zz not found"})"},
      // An encoded surrogate in the path: each of its bytes is answered as U+FFFD.
      {GET, "/plans/%ED%A0%80", {}, 404, "{\"detail\":\"Plan \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD not found\"}"},
      {PUT, "/plans/zz/status", R"({"status": "done"})", 404, R"({"detail":"Plan zz not found"})"},
      {PUT, "/plans/p1/steps/5", R"({"step_index": 5, "status": "done"})", 404,
       R"({"detail":"Plan p1 or step 5 not found"})"},
      {PUT, "/plans/p1/steps/-1", R"({"step_index": 0, "status": "done"})", 404,
       R"({"detail":"Plan p1 or step -1 not found"})"},
      {PUT, "/plans/zz/steps/0", R"({"step_index": 0, "status": "done"})", 404,
       R"({"detail":"Plan zz or step 0 not found"})"},
      {DELETE, "/plans/p1", {}, 200, R"({"message":"Plan deleted"})"},
      {DELETE, "/plans/zz", {}, 404, R"({"detail":"Plan zz not found"})"},
      {GET, "/plans/active", {}, 200, "null"},
      {POST, "/plans", R"({"title": "Ship", "steps": [{"description": "x"}]})", 200, plan},
  };
  auto c = client();
  for (const auto& [method, target, body, status, answer] : rows) {
    auto r = c.request(method, target, body);
    EXPECT_EQ(r.status(), status) << target;
    EXPECT_EQ(r.raw.body, answer) << target;
  }
  // The null row in the table runs first. Only then is an active plan given to the fake, after
  // which /plans/active answers that plan's text.
  agent_->plans.active = agent_->plans.plan;
  EXPECT_EQ(c.get("/plans/active").raw.body, plan);
}

}  // namespace
}  // namespace ostrel::gateway::testing
