/*
 * Checks the /status route end to end through the real router. Each test fills an AppState with no
 * services, only a configuration, or every service, sends GET /status through TestClient and
 * compares the JSON body. Fakes stand in for the services, and their summaries come from the
 * canned JSON texts below. Each text is parsed into the service's status type and written back by
 * the route, so a passing test shows that the round trip keeps every field and its order. Fake
 * members that /status must not call throw std::logic_error, so any such call makes the test fail.
 * SetUp gives each process its own temporary HOME, and TearDown deletes it.
 */
#include "gateway/router.hpp"
#include "support/test_client.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;

// Each service's summary, shaped as the default services give it.
constexpr const char* kGuardrails = R"({"tier":"balanced","tier_label":"Balanced","pending_approvals":0,"audit_enabled":true})";
// A single tool name, so the expected "tools" value in the all-services test is a one-element
// array.
constexpr const char* kTools = R"(["shell"])";
// Two adjacent raw literals that the compiler joins into one object. Its null fields show that
// absent times and results come back from the route as null rather than being dropped.
constexpr const char* kHeartbeat =
    R"({"enabled":false,"running":false,"interval_seconds":1800,"quiet_hours_start":null,"quiet_hours_end":null,)"
    R"("max_consecutive":3,"beats":0,"consecutive":0,"paused":false,"last_beat":null,"next_beat":null,"last_result":null})";
// Every counter is zero except max_workers, so a route that reads a different field than it
// reports would show up as a mismatch.
constexpr const char* kWorkers =
    R"({"max_workers":3,"running":0,"queued":0,"completed":0,"failed":0,"cancelled":0,"total_submitted":0})";
constexpr const char* kScheduler =
    R"({"running":true,"total_jobs":2,"active_jobs":2,"paused_jobs":0,"jobs_running_now":0,"total_executions":0,"failed_executions":0})";

// Only key_configured is answered, and it returns true so the all-services test can tell it apart
// from the false reported when no agent is set.
struct FakeAgent : agent::Agent {
  bool key_configured() const override { return true; }
  bool reload_key() override { throw std::logic_error("not used by /status"); }
  void reload_model() override { throw std::logic_error("not used by /status"); }
  agent::ConversationStore& conversation() override { throw std::logic_error("not used by /status"); }
  agent::Planner& planner() override { throw std::logic_error("not used by /status"); }
};
struct FakeGuardrails : guardrails::Guardrails {
  // Parses the canned text on every call, so the expected object in the test can be built from
  // that same text and both sides stay in step.
  guardrails::GuardrailsStatus get_status() override { return json::value_to<guardrails::GuardrailsStatus>(json::parse(kGuardrails)); }
  guardrails::Tier tier() const override { return guardrails::Tier::balanced(); }
  void set_tier(guardrails::Tier) override {}
  json::array pending_approvals() override { return {}; }
  bool resolve_approval(const std::string&, bool) override { return false; }
  guardrails::AuditLog& audit() override { throw std::logic_error("not used by /status"); }
};
struct FakeTools : tools::ToolRegistry {
  // The list is decoded from kTools, so the route's "tools" value must equal json::parse(kTools).
  std::vector<std::string> list_tools() override { return json::value_to<std::vector<std::string>>(json::parse(kTools)); }
  json::value get_tool_info() override { throw std::logic_error("not used by /status"); }
  std::shared_ptr<tools::Tool> get(std::string_view) override { throw std::logic_error("not used by /status"); }
  void register_tool(std::shared_ptr<tools::Tool>) override { throw std::logic_error("not used by /status"); }
  bool unregister(std::string_view) override { throw std::logic_error("not used by /status"); }
};
struct FakeHeartbeat : heartbeat::Heartbeat {
  // running() returns false to match the "running":false in the canned status, so the two answers
  // cannot disagree.
  heartbeat::HeartbeatStatus status() override { return json::value_to<heartbeat::HeartbeatStatus>(json::parse(kHeartbeat)); }
  bool running() const override { return false; }
  void update_config(const config::HeartbeatSection&) override {}
  void start() override {}
  void stop() override {}
};
// Only their statistics and settings reach /status; the rest is not used there.
struct FakeWorkers : workers::WorkerPool {
  // Only stats() feeds /status. The listing members return empty arrays or no status instead of
  // throwing, so they stay harmless if called.
  workers::WorkerPoolStats stats() override { return json::value_to<workers::WorkerPoolStats>(json::parse(kWorkers)); }
  std::string submit(std::string, workers::Work) override { throw std::logic_error("not used by /status"); }
  json::array list_running() override { return {}; }
  json::array list_queued() override { return {}; }
  json::array list_completed(std::int64_t) override { return {}; }
  json::array list_all() override { return {}; }
  std::optional<workers::TaskStatus> get_status(const std::string&) override { return std::nullopt; }
  boost::asio::awaitable<bool> cancel(std::string) override { co_return false; }
  // max_workers() answers 1 while the canned stats say 3, so the expected "max_workers":3 shows
  // that the route takes the value from stats().
  std::int64_t max_workers() const override { return 1; }
  void set_max_workers(std::int64_t) override {}
};
struct FakeScheduler : scheduler::Scheduler {
  // The summary comes from kScheduler. The coroutine members complete at once with empty or
  // negative answers.
  scheduler::SchedulerStats stats() override { return json::value_to<scheduler::SchedulerStats>(json::parse(kScheduler)); }
  bool running() const override { return true; }
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }
  boost::asio::awaitable<scheduler::Job> add_job(scheduler::JobDefinition) override {
    throw std::logic_error("not used by /status");
  }
  boost::asio::awaitable<json::array> list_jobs() override { co_return json::array{}; }
  boost::asio::awaitable<std::optional<json::object>> get_job(std::string) override { co_return std::nullopt; }
  boost::asio::awaitable<bool> pause_job(std::string) override { co_return false; }
  boost::asio::awaitable<bool> resume_job(std::string) override { co_return false; }
  boost::asio::awaitable<bool> remove_job(std::string) override { co_return false; }
  boost::asio::awaitable<json::array> list_executions(std::int64_t, std::optional<std::string>) override {
    co_return json::array{};
  }
};
// Only cost_conscious is set. Every other RoutingConfig field keeps its default, which the
// all-services test expects as "auto" models and an empty enabled_models list.
struct FakeModelRouter : models::ModelRouter {
  models::RoutingConfig routing{.cost_conscious = true};
  models::RoutingConfig& config() override { return routing; }
  json::array get_available_models(json::storage_ptr) override { return {}; }
  json::object get_usage_stats(json::storage_ptr) override { return {}; }
  void record_usage(const std::string&, std::int64_t, std::int64_t) override {}
};

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run side by side from sharing or
    // deleting each other's home.
    home_ = std::filesystem::temp_directory_path() / ("ostrel-status-" + std::to_string(::getpid()));
    // HOME is redirected before any test body runs, so code that finds files through HOME works
    // inside this throwaway folder.
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Builds a fresh router whose state provider always returns the given state, then fetches
  // /status. EXPECT_EQ lets the test go on after a wrong status, so the body is still returned for
  // the field checks.
  json::value status_with(std::shared_ptr<AppState> state) {
    http::Router router = create_router([state] { return state; });
    testing::TestClient client(router);
    auto r = client.get("/status");
    EXPECT_EQ(r.status(), 200u);
    return r.json();
  }

  std::filesystem::path home_;
};

// The text the route is expected to report under "version": the version and the build tag joined
// with nothing between them.
std::string version() { return std::string(kVersion) + kBuildTag; }

// With an empty AppState, every service summary is null except "tools", which is an empty array.
// key_configured and the config-driven flags are false.
TEST_F(StatusTest, EmptyStateAnswersTheAbsentValueForEveryServiceInOrder) {
  json::object expected{{"version", version()},   {"status", "running"},        {"key_configured", false},
                        {"onboarding_completed", false}, {"guardrails", nullptr}, {"tools", json::array{}},
                        {"heartbeat", nullptr},   {"planner_enabled", false}, {"worker_pool", nullptr},
                        {"scheduler", nullptr},   {"model_routing", nullptr}};
  // A default-constructed AppState has no config, agent or services.
  json::value got = status_with(std::make_shared<AppState>());
  EXPECT_EQ(base::to_json(got), base::to_json(expected));  // text comparison also holds the key order
}

TEST_F(StatusTest, OnlyConfigurationPresent) {
  auto state = std::make_shared<AppState>();
  // The configuration is loaded from the temporary HOME, and then two flags are flipped so the
  // test can see that they reach the response.
  state->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
  state->config->onboarding_completed = true;
  state->config->planner.enabled = true;
  json::value got = status_with(state);
  EXPECT_EQ(got.at("onboarding_completed"), true);
  EXPECT_EQ(got.at("planner_enabled"), true);
  // A configuration alone adds no services: guardrails stays null and tools stays an empty array.
  EXPECT_EQ(got.at("guardrails"), nullptr);
  EXPECT_EQ(got.at("tools"), json::array{});
}

TEST_F(StatusTest, EveryServicePresentAnswersItsOwnSummary) {
  auto state = std::make_shared<AppState>();
  // Every service slot is filled with a fake, so each summary key carries the fake's canned
  // content.
  state->agent = std::make_shared<FakeAgent>();
  state->guardrails = std::make_shared<FakeGuardrails>();
  state->tool_registry = std::make_shared<FakeTools>();
  state->heartbeat = std::make_shared<FakeHeartbeat>();
  state->worker_pool = std::make_shared<FakeWorkers>();
  state->scheduler = std::make_shared<FakeScheduler>();
  state->model_router = std::make_shared<FakeModelRouter>();
  json::value got = status_with(state);
  // Compared as text so key order counts. model_routing is built from FakeModelRouter's
  // RoutingConfig: cost_conscious true, both default models "auto", and no enabled models.
  EXPECT_EQ(base::to_json(got),
            base::to_json(json::object{
                {"version", version()}, {"status", "running"}, {"key_configured", true},
                {"onboarding_completed", false}, {"guardrails", json::parse(kGuardrails)},
                {"tools", json::parse(kTools)}, {"heartbeat", json::parse(kHeartbeat)},
                {"planner_enabled", false}, {"worker_pool", json::parse(kWorkers)}, {"scheduler", json::parse(kScheduler)},
                {"model_routing", {{"cost_conscious", true}, {"default_worker_model", "auto"},
                                   {"default_scheduler_model", "auto"}, {"enabled_models", json::array{}}}}}));
}

}  // namespace
}  // namespace ostrel::gateway
