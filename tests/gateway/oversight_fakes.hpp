/*
 * Recording fakes stand in for the guardrails, its audit log, the memory store, the conversation
 * store, the planner and the agent, all writing to one shared CallLog. Each call is logged as its
 * name with formatted arguments, so a test can compare the exact sequence of calls across
 * services. Canned answers are public fields that a test can overwrite before sending requests.
 * OversightRoutes loads a real configuration from a temporary home in SetUp, puts the fakes into
 * an AppState and builds the real router over that state in client().
 */
#pragma once
// Recording fakes of the guardrails, the memory store and the agent for the route tests: each
// call is written to a shared log as text ("get_facts(null, 50)"), and answers are canned.
#include "gateway/app_state.hpp"
#include "gateway/router.hpp"
#include "support/test_client.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gateway::testing {

namespace json = boost::json;
// This is the coroutine return type of the memory, conversation and planner overrides.
template <class T>
using awaitable = boost::asio::awaitable<T>;

// One instance is shared through shared_ptr by every fake, so calls from different services
// interleave in a single order.
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
};

// An absent value is written as the bare word null and a present one in double quotes, for example
// "get_facts(null, 50)".
inline std::string arg(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "null"; }
inline std::string arg(const std::string& text) { return "\"" + text + "\""; }
// Numbers are written in decimal without quotes, so ids and limits read as plain integers in the
// log.
inline std::string arg(std::int64_t n) { return std::to_string(n); }
inline std::string arg(bool b) { return b ? "true" : "false"; }

// recent logs its limit and offset but ignores them and returns the same page. count returns total
// without logging.
struct FakeAuditLog : guardrails::AuditLog {
  std::shared_ptr<CallLog> log;
  std::vector<guardrails::AuditEntry> page;
  std::int64_t total = 0;
  std::vector<guardrails::AuditEntry> recent(std::int64_t limit, std::int64_t offset) override {
    log->add("recent(" + arg(limit) + ", " + arg(offset) + ")");
    return page;
  }
  std::int64_t count() override { return total; }
};

// The tier starts as balanced, which the set-tier test relies on when it checks that a refused
// tier leaves it unchanged.
struct FakeGuardrails : guardrails::Guardrails {
  std::shared_ptr<CallLog> log;
  guardrails::Tier current = guardrails::Tier::balanced();
  json::array pending;
  std::vector<std::string> known_approvals;
  FakeAuditLog audit_log;

  // The nested audit log gets the same log pointer, so its recent calls land in the shared
  // sequence.
  explicit FakeGuardrails(std::shared_ptr<CallLog> l) : log(l) { audit_log.log = l; }
  guardrails::GuardrailsStatus get_status() override {
    // The tier's value and label are reported, and the remaining two fields are fixed at 0 and
    // true.
    return {std::string(current.value()), std::string(current.label()), 0, true};
  }
  guardrails::Tier tier() const override { return current; }
  // Setting the tier updates current, so a later GET shows the new tier.
  void set_tier(guardrails::Tier tier) override {
    log->add("set_tier(" + arg(std::string(tier.value())) + ")");
    current = tier;
  }
  json::array pending_approvals() override { return pending; }
  // Every id is logged, including unknown ones. The result is true only when the id is in
  // known_approvals.
  bool resolve_approval(const std::string& id, bool approved) override {
    log->add("resolve_approval(" + arg(id) + ", " + arg(approved) + ")");
    return std::find(known_approvals.begin(), known_approvals.end(), id) != known_approvals.end();
  }
  // This returns a reference to the member, so a test's edits to audit_log.page and total are what
  // the routes see.
  guardrails::AuditLog& audit() override { return audit_log; }
};

// Every method logs and returns its canned data. lists.at is only called with keys present in the
// map.
struct FakeMemory : memory::MemoryStore {
  std::shared_ptr<CallLog> log;
  // Three records of each kind, shaped as the memory store gives them.
  std::map<std::string, json::array> lists{
      {"conversations", json::parse(R"([
        {"id":"c1","title":"One","created_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:05:00Z","message_count":2},
        {"id":"c2","title":"Two","created_at":"2026-01-02T10:00:00Z","updated_at":"2026-01-02T10:05:00Z","message_count":0},
        {"id":"c3","title":"","created_at":"2026-01-03T10:00:00Z","updated_at":"2026-01-03T10:05:00Z","message_count":7}])").as_array()},
      {"messages", json::parse(R"([
        {"id":1,"conversation_id":"c1","role":"user","content":"hi","created_at":"2026-01-01T10:00:00Z"},
        {"id":2,"conversation_id":"c1","role":"assistant","content":"hello","created_at":"2026-01-01T10:00:01Z"},
        {"id":3,"conversation_id":"c1","role":"user","content":"bye","created_at":"2026-01-01T10:00:02Z"}])").as_array()},
      {"facts", json::parse(R"([
        {"id":1,"category":"work","content":"a","conversation_id":"c1","created_at":"2026-01-01T10:00:00Z"},
        {"id":2,"category":"home","content":"b","conversation_id":null,"created_at":"2026-01-01T10:00:00Z"},
        {"id":3,"category":"work","content":"c","conversation_id":null,"created_at":"2026-01-01T10:00:00Z"}])").as_array()},
      {"goals", json::parse(R"([
        {"id":1,"description":"a","conversation_id":"c1","active":true,"created_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:00:00Z"},
        {"id":2,"description":"b","conversation_id":null,"active":true,"created_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:00:00Z"},
        {"id":3,"description":"c","conversation_id":null,"active":false,"created_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:00:00Z"}])").as_array()},
      {"checkpoints", json::parse(R"([
        {"id":1,"conversation_id":"c1","label":"a","state":{},"created_at":"2026-01-01T10:00:00Z"},
        {"id":2,"conversation_id":"c1","label":"b","state":{"step":2},"created_at":"2026-01-01T10:00:00Z"},
        {"id":3,"conversation_id":"c1","label":"c","state":{},"created_at":"2026-01-01T10:00:00Z"}])").as_array()}};
  // The counts match the canned lists: three of each kind, facts split home 1 and work 2, and two
  // of the three goals active.
  json::object stats = json::parse(R"({"conversations":3,"messages":3,"facts":3,"fact_categories":{"home":1,"work":2},
                                       "goals":3,"active_goals":2,"summaries":0,"checkpoints":3})").as_object();
  // With summary null by default, the summary route sees no summary unless a test sets one.
  json::value summary = nullptr;
  // This is the count cleanup_stale_conversations reports as removed.
  std::int64_t stale = 3;

  explicit FakeMemory(std::shared_ptr<CallLog> l) : log(std::move(l)) {}
  // The limit is logged but ignored, so all three conversations come back.
  awaitable<json::array> list_conversations(std::int64_t limit) override {
    log->add("list_conversations(" + arg(limit) + ")");
    co_return lists.at("conversations");
  }
  awaitable<json::array> get_messages(std::string conv_id) override {
    log->add("get_messages(" + arg(conv_id) + ")");
    co_return lists.at("messages");
  }
  awaitable<void> rename_conversation(std::string conv_id, std::string title) override {
    log->add("rename_conversation(" + arg(conv_id) + ", " + arg(title) + ")");
    co_return;
  }
  awaitable<std::int64_t> cleanup_stale_conversations(std::int64_t days) override {
    log->add("cleanup_stale_conversations(" + arg(days) + ")");
    co_return stale;
  }
  awaitable<json::object> get_memory_stats() override {
    log->add("get_memory_stats()");
    co_return stats;
  }
  awaitable<json::array> get_facts(std::optional<std::string> category, std::int64_t limit) override {
    log->add("get_facts(" + arg(category) + ", " + arg(limit) + ")");
    co_return lists.at("facts");
  }
  // This always reports that nothing was deleted, so routes see a missing fact.
  awaitable<bool> delete_fact(std::int64_t fact_id) override {
    log->add("delete_fact(" + arg(fact_id) + ")");
    co_return false;
  }
  // The inactive goal 3 is included, so routes get the list as the fake holds it.
  awaitable<json::array> get_all_goals(std::optional<std::string> conversation_id, std::int64_t limit) override {
    log->add("get_all_goals(" + arg(conversation_id) + ", " + arg(limit) + ")");
    co_return lists.at("goals");
  }
  // This returns the same list as get_all_goals, inactive goal included.
  awaitable<json::array> get_active_goals(std::optional<std::string> conversation_id) override {
    log->add("get_active_goals(" + arg(conversation_id) + ")");
    co_return lists.at("goals");
  }
  awaitable<json::value> get_conversation_summary(std::string conv_id) override {
    log->add("get_conversation_summary(" + arg(conv_id) + ")");
    co_return summary;
  }
  awaitable<json::array> list_checkpoints(std::string conv_id, std::int64_t limit) override {
    log->add("list_checkpoints(" + arg(conv_id) + ", " + arg(limit) + ")");
    co_return lists.at("checkpoints");
  }
};

// Its log pointer is set by FakeAgent's constructor.
struct FakeConversations : agent::ConversationStore {
  std::shared_ptr<CallLog> log;
  awaitable<void> delete_conversation(std::string conv_id) override {
    log->add("delete_conversation(" + arg(conv_id) + ")");
    co_return;
  }
};

// Knows one plan, "p1", with two steps (0 and 1).
struct FakePlanner : agent::Planner {
  std::shared_ptr<CallLog> log;
  // This stays empty unless a test sets it, so get_active_plan reports no active plan.
  std::optional<json::object> active;
  json::object plan = json::parse(R"({"id":"p1","title":"Ship","goal":null,"conversation_id":"c1","status":"active",
      "steps":[{"index":0,"description":"build","status":"done","result":"ok"},
               {"index":1,"description":"release","status":"pending","result":null}],
      "created_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:00:00Z"})").as_object();

  // Only "p1" resolves, to a copy of the canned plan; any other id is not found.
  std::optional<json::object> known(const std::string& id) { return id == "p1" ? std::optional(plan) : std::nullopt; }

  awaitable<json::array> list_plans(std::optional<std::string> conversation_id, std::int64_t limit) override {
    log->add("list_plans(" + arg(conversation_id) + ", " + arg(limit) + ")");
    co_return json::array{plan};
  }
  awaitable<json::object> create_plan(std::string title, json::array steps, std::optional<std::string> goal,
                                      std::optional<std::string> conversation_id) override {
    // The steps are logged as compact JSON so the test can check the exact array passed on.
    log->add("create_plan(" + arg(title) + ", " + json::serialize(steps) + ", " + arg(goal) + ", " +
             arg(conversation_id) + ")");
    co_return plan;
  }
  awaitable<std::optional<json::object>> get_active_plan(std::optional<std::string> conversation_id) override {
    log->add("get_active_plan(" + arg(conversation_id) + ")");
    co_return active;
  }
  awaitable<std::optional<json::object>> get_plan(std::string plan_id) override {
    log->add("get_plan(" + arg(plan_id) + ")");
    co_return known(plan_id);
  }
  awaitable<std::optional<json::object>> set_plan_status(std::string plan_id, std::string status) override {
    log->add("set_plan_status(" + arg(plan_id) + ", " + arg(status) + ")");
    co_return known(plan_id);
  }
  awaitable<std::optional<json::object>> update_step(std::string plan_id, std::int64_t step_index, std::string status,
                                                     std::optional<std::string> result) override {
    log->add("update_step(" + arg(plan_id) + ", " + arg(step_index) + ", " + arg(status) + ", " + arg(result) + ")");
    // The index is checked before the id, so ("p1", 2) and ("p1", -1) are not found, and ("p9", 0)
    // fails through known.
    if (step_index < 0 || step_index > 1) co_return std::nullopt;
    co_return known(plan_id);
  }
  awaitable<bool> delete_plan(std::string plan_id) override {
    log->add("delete_plan(" + arg(plan_id) + ")");
    // This reports success only for "p1", and the plan stays available afterwards.
    co_return plan_id == "p1";
  }
};

struct FakeAgent : agent::Agent {
  FakeConversations conversations;
  FakePlanner plans;
  // The nested fakes share the agent's log, so planner and conversation calls join the same
  // sequence.
  explicit FakeAgent(std::shared_ptr<CallLog> log) {
    conversations.log = log;
    plans.log = log;
  }
  // This always reports no key configured.
  bool key_configured() const override { return false; }
  // Both reload methods throw, so any use of them by these routes fails the test loudly.
  bool reload_key() override { throw std::logic_error("not used by the oversight routes"); }
  void reload_model() override { throw std::logic_error("not used by the oversight routes"); }
  agent::ConversationStore& conversation() override { return conversations; }
  agent::Planner& planner() override { return plans; }
};

// The real router over a state of fakes (and a real configuration in a temporary home).
class OversightRoutes : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so home_ must stay declared after temp_home_ to
  // read a created path.
  ostrel::testing::TempHome temp_home_{"ostrel-oversight"};
  const std::filesystem::path home_ = temp_home_.path();

  // The configuration is loaded from the temporary home before any request.
  void SetUp() override {
    state_->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
    state_->guardrails = guardrails_;
    state_->memory = memory_;
    state_->agent = agent_;
  }

  // Each call builds a fresh router over state_, whose lambda hands out the same shared state.
  ostrel::testing::TestClient client() {
    router_ = create_router([state = state_] { return state; });
    return ostrel::testing::TestClient(router_);
  }
  // This is the shared sequence of every logged call across all fakes.
  const std::vector<std::string>& calls() const { return log_->calls; }

  // log_ is declared before the fakes because their initializers take it; moving it below them
  // would hand them an empty pointer.
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<FakeGuardrails> guardrails_ = std::make_shared<FakeGuardrails>(log_);
  std::shared_ptr<FakeMemory> memory_ = std::make_shared<FakeMemory>(log_);
  std::shared_ptr<FakeAgent> agent_ = std::make_shared<FakeAgent>(log_);
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  http::Router router_;
};

}  // namespace ostrel::gateway::testing
