// The worker, scheduler and model routing routes over recording fakes and a real configuration
// in a temporary home.
#include "gateway/oversight_fakes.hpp"
#include "base/json_text.hpp"

namespace ostrel::gateway::testing {
namespace {

// A task as the pool describes it.
constexpr const char* kTask =
    R"({"task_id":"t1","description":"d","status":"running","created_at":"2026-01-01T10:00:00Z",)"
    R"("started_at":"2026-01-01T10:00:01Z","finished_at":null,"result":null,"error":null})";

// Knows one task, "t1", which is running.
struct FakePool : workers::WorkerPool {
  std::shared_ptr<CallLog> log;
  std::int64_t limit = 3;
  explicit FakePool(std::shared_ptr<CallLog> l) : log(std::move(l)) {}
  std::string submit(std::string, workers::Work) override { return "t2"; }
  workers::WorkerPoolStats stats() override {
    return {.max_workers = limit, .running = 1, .total_submitted = 1};
  }
  json::array list_running() override { log->add("list_running()"); return {json::parse(kTask)}; }
  json::array list_queued() override { log->add("list_queued()"); return {}; }
  json::array list_completed(std::int64_t n) override { log->add("list_completed(" + arg(n) + ")"); return {}; }
  json::array list_all() override { log->add("list_all()"); return {json::parse(kTask)}; }
  std::optional<workers::TaskStatus> get_status(const std::string& id) override {
    if (id != "t1") return std::nullopt;
    return workers::TaskStatus{.id = "t1", .description = "d", .state = workers::TaskState::running};
  }
  awaitable<bool> cancel(std::string id) override {
    log->add("cancel(" + arg(id) + ")");
    co_return id == "t1";
  }
  std::int64_t max_workers() const override { return limit; }
  void set_max_workers(std::int64_t n) override {
    log->add("set_max_workers(" + arg(n) + ")");
    limit = n;
  }
};

constexpr const char* kSchedulerStats =
    R"({"running":true,"total_jobs":1,"active_jobs":1,"paused_jobs":0,"jobs_running_now":0,"total_executions":0,"failed_executions":0})";

// Knows one job, "j1", until it is removed; with a reason set, it cannot open its store.
struct FakeScheduler : scheduler::Scheduler {
  std::shared_ptr<CallLog> log;
  bool has_job = true;
  std::optional<std::string> reason;
  explicit FakeScheduler(std::shared_ptr<CallLog> l) : log(std::move(l)) {}
  bool running() const override { return !reason; }
  std::optional<std::string> unavailable_reason() const override { return reason; }
  boost::asio::awaitable<scheduler::Job> add_job(scheduler::JobDefinition) override { throw std::logic_error("not used"); }
  boost::asio::awaitable<json::array> list_jobs() override { log->add("list_jobs()"); co_return json::array{}; }
  scheduler::SchedulerStats stats() override {
    log->add("stats()");
    return json::value_to<scheduler::SchedulerStats>(json::parse(kSchedulerStats));
  }
  boost::asio::awaitable<std::optional<json::object>> get_job(std::string id) override {
    log->add("get_job(" + arg(id) + ")");
    if (reason) throw scheduler::Unavailable(*reason);
    if (!has_job || id != "j1") co_return std::nullopt;
    co_return scheduler::Job{.id = "j1", .definition = {"n", scheduler::Schedule::from_json({{"type", "interval"}, {"seconds", 60}}), "t", {}}}.to_dict();
  }
  bool known(const std::string& name, const std::string& id) {
    log->add(name + "(" + arg(id) + ")");
    if (reason) throw scheduler::Unavailable(*reason);
    return has_job && id == "j1";
  }
  boost::asio::awaitable<bool> pause_job(std::string id) override { co_return known("pause_job", id); }
  boost::asio::awaitable<bool> resume_job(std::string id) override { co_return known("resume_job", id); }
  boost::asio::awaitable<bool> remove_job(std::string id) override {
    bool found = known("remove_job", id);
    has_job = has_job && !found;
    co_return found;
  }
  boost::asio::awaitable<json::array> list_executions(std::int64_t limit, std::optional<std::string> job_id) override {
    log->add("list_executions(" + arg(limit) + ", " + arg(job_id) + ")");
    co_return json::array{};
  }
};

constexpr const char* kModel =
    R"({"id":"m","provider":"anthropic","display_name":"M","context_window":200000,"input_cost_per_million":3.0,)"
    R"("output_cost_per_million":15.0,"tier":"balanced","available":true,"enabled":true})";
constexpr const char* kUsage =
    R"({"total_calls":0,"total_input_tokens":0,"total_output_tokens":0,"total_cost":0.0,"by_model":{}})";

struct FakeModelRouter : models::ModelRouter {
  models::RoutingConfig settings{true, "stale", "stale", {"stale"}};
  models::RoutingConfig& config() override { return settings; }
  json::array get_available_models(json::storage_ptr) override { return {json::parse(kModel)}; }
  json::object get_usage_stats(json::storage_ptr) override { return json::parse(kUsage).as_object(); }
  void record_usage(const std::string&, std::int64_t, std::int64_t) override {}
};

class ExecutionRoutes : public ::testing::Test {
 protected:
  ostrel::testing::TempHome home_{"ostrel-execution"};
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<FakePool> pool_ = std::make_shared<FakePool>(log_);
  std::shared_ptr<FakeScheduler> scheduler_ = std::make_shared<FakeScheduler>(log_);
  std::shared_ptr<FakeModelRouter> router_ = std::make_shared<FakeModelRouter>();
  http::Router table_;

  void SetUp() override {
    state_->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
    state_->worker_pool = pool_;
    state_->scheduler = scheduler_;
    state_->model_router = router_;
  }
  ostrel::testing::TestClient client() {
    table_ = create_router([state = state_] { return state; });
    return ostrel::testing::TestClient(table_);
  }
  // The configuration as a fresh load reads it from disk.
  config::OstrelConfig saved() { return config::OstrelConfig::load(); }
};

constexpr auto GET = http::Verb::get;
constexpr auto POST = http::Verb::post;
constexpr auto PATCH = http::Verb::patch;
constexpr auto DELETE = http::Verb::delete_;

TEST_F(ExecutionRoutes, WorkerLimitsAreClampedSavedAndTheConcurrencyGivenToThePool) {
  struct Case {
    const char* patch;
    int workers, rounds;
  };
  const std::vector<Case> cases = {
      {R"({"max_concurrent_workers": 0})", 1, 15},    {R"({"max_concurrent_workers": 25})", 20, 15},
      {R"({"max_concurrent_workers": 7.9})", 7, 15},  {R"({"max_concurrent_workers": "4"})", 4, 15},
      {R"({"max_concurrent_workers": " -2 "})", 1, 15}, {R"({"max_concurrent_workers": true})", 1, 15},
      {R"({"max_concurrent_workers": 1e300})", 20, 15}, {R"({"max_tool_rounds": -3})", 3, 1},
      {R"({"max_tool_rounds": 51})", 3, 50},           {R"({"max_tool_rounds": "99999999999999999999999"})", 3, 50},
  };
  auto c = client();
  for (const auto& [patch, workers, rounds] : cases) {
    state_->config->workers = {};
    state_->config->save();
    log_->calls.clear();
    auto r = c.patch("/workers/config", json::object{{"patch", json::parse(patch)}});
    ASSERT_EQ(r.status(), 200u) << patch << ": " << r.raw.body;
    EXPECT_EQ(saved().workers.max_concurrent_workers, workers) << patch;
    EXPECT_EQ(saved().workers.max_tool_rounds, rounds) << patch;
    const bool sets_workers = std::string_view(patch).find("max_concurrent_workers") != std::string_view::npos;
    EXPECT_EQ(log_->calls, sets_workers ? std::vector<std::string>{"set_max_workers(" + arg(std::int64_t{workers}) + ")"}
                                        : std::vector<std::string>{}) << patch;
    json::object stats = json::value_from(pool_->stats()).as_object();
    stats["max_tool_rounds"] = rounds;
    EXPECT_EQ(r.json().at("stats"), stats) << patch;
  }
}

TEST_F(ExecutionRoutes, AWorkerLimitThatIsNoWholeNumberChangesNothing) {
  auto c = client();
  for (const char* bad : {R"("four")", "null", "[1]", R"({"n": 1})", R"("4.0")"}) {
    log_->calls.clear();
    // The good value of the same patch is not applied either.
    auto r = c.patch("/workers/config", json::parse(std::string(R"({"patch": {"max_concurrent_workers": 9, "max_tool_rounds": )") + bad + "}}"));
    ASSERT_EQ(r.status(), 422u) << bad;
    EXPECT_EQ(r.json().at("detail").at(0).at("loc"), (json::array{"body", "patch", "max_tool_rounds"})) << bad;
    EXPECT_TRUE(log_->calls.empty()) << bad;
    EXPECT_EQ(state_->config->workers.max_concurrent_workers, 3) << bad;
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".ostrel" / "config.json")) << bad;
  }
}

TEST_F(ExecutionRoutes, WorkerRoutesPassThroughThePool) {
  auto c = client();
  auto all = c.get("/workers");
  json::object stats = json::value_from(pool_->stats()).as_object();
  stats["max_tool_rounds"] = 15;
  EXPECT_EQ(all.json(), (json::object{{"running", json::array{json::parse(kTask)}}, {"queued", json::array{}},
                                      {"completed", json::array{}}, {"workers", json::array{json::parse(kTask)}},
                                      {"stats", stats}}));
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"list_running()", "list_queued()", "list_completed(30)", "list_all()"}));
  EXPECT_EQ(c.get("/workers/t1").json().at("status"), "running");
  EXPECT_EQ(base::to_json(c.get("/workers/t9").json()), R"({"detail":"Worker t9 not found"})");
  EXPECT_EQ(base::to_json(c.post("/workers/t1/cancel").json()), R"({"cancelled":true,"task_id":"t1"})");
  auto finished = c.post("/workers/t9/cancel");
  EXPECT_EQ(finished.status(), 404u);
  EXPECT_EQ(base::to_json(finished.json()), R"({"detail":"Worker t9 not found or not running"})");
  // Without a configuration the statistics are the pool's own.
  state_->config = nullptr;
  EXPECT_EQ(c.get("/workers").json().at("stats"), json::value_from(pool_->stats()));
}

TEST_F(ExecutionRoutes, SchedulerRoutesPassThroughAndAnswer404ForUnknownJobs) {
  struct Case {
    http::Verb method;
    std::string target;
    unsigned status;
    std::string answer;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {GET, "/scheduler", 200, std::string(R"({"running":true,"jobs":[],"stats":)") + kSchedulerStats + "}",
       {"list_jobs()", "stats()"}},
      {GET, "/scheduler/jobs", 200, R"({"jobs":[]})", {"list_jobs()"}},
      {GET, "/scheduler/jobs/j2", 404, R"({"detail":"Job j2 not found"})", {"get_job(\"j2\")"}},
      {POST, "/scheduler/jobs/j1/pause", 200, R"({"message":"Job j1 paused"})", {"pause_job(\"j1\")"}},
      {POST, "/scheduler/jobs/j1/resume", 200, R"({"message":"Job j1 resumed"})", {"resume_job(\"j1\")"}},
      {POST, "/scheduler/jobs/j2/resume", 404, R"({"detail":"Job j2 not found"})", {"resume_job(\"j2\")"}},
      {GET, "/scheduler/history", 200, R"({"executions":[]})", {"list_executions(50, null)"}},
      {GET, "/scheduler/history?limit=-1&job_id=j1", 200, R"({"executions":[]})", {"list_executions(-1, \"j1\")"}},
      {DELETE, "/scheduler/jobs/j1", 200, R"({"message":"Job j1 deleted"})", {"remove_job(\"j1\")"}},
      {DELETE, "/scheduler/jobs/j1", 404, R"({"detail":"Job j1 not found"})", {"remove_job(\"j1\")"}},
  };
  auto c = client();
  EXPECT_EQ(c.get("/scheduler/jobs/j1").json().at("id"), "j1");
  for (const auto& [method, target, status, answer, calls] : cases) {
    log_->calls.clear();
    auto r = c.request(method, target);
    EXPECT_EQ(r.status(), status) << target;
    EXPECT_EQ(base::to_json(r.json()), answer) << target;
    EXPECT_EQ(log_->calls, calls) << target;
  }
  EXPECT_EQ(c.get("/scheduler/history?limit=x").status(), 422u);
}

// A scheduler whose store cannot be opened lists nothing, says why on /scheduler, and answers
// the job routes with the reason instead of "not found".
TEST_F(ExecutionRoutes, AnUnavailableSchedulerSaysWhy) {
  scheduler_->reason = "scheduler.db has schema version 9, newer than this build (1)";
  auto c = client();
  EXPECT_EQ(base::to_json(c.get("/scheduler").json()),
            R"x({"running":false,"jobs":[],"stats":)x" + std::string(kSchedulerStats) + R"x(,)x"
            R"x("error":"scheduler.db has schema version 9, newer than this build (1)"})x");
  for (auto [method, target] : std::vector<std::pair<http::Verb, std::string>>{
           {GET, "/scheduler/jobs/j1"}, {POST, "/scheduler/jobs/j1/pause"}, {DELETE, "/scheduler/jobs/j1"}}) {
    auto r = c.request(method, target);
    EXPECT_EQ(r.status(), 503u) << target;
    EXPECT_EQ(r.json().at("detail").as_string(), "Scheduler unavailable: " + *scheduler_->reason) << target;
  }
}

TEST_F(ExecutionRoutes, ModelSettingsArePatchedInOrderSavedAndAllFourCopiedToTheRouter) {
  auto c = client();
  auto r = c.patch("/models/config", json::parse(R"({"patch": {"enabled_models": ["a"], "other": 1, "enabled_models": ["b", "c"],
                                                      "cost_conscious": false}})"));
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  EXPECT_EQ(base::to_json(r.json()), R"({"message":"Model routing updated"})");
  EXPECT_EQ(saved().model_routing.enabled_models, (std::vector<std::string>{"b", "c"}));
  // Only cost_conscious and the list were patched; the router's stale names are replaced too.
  EXPECT_EQ(base::to_json(json::value_from(router_->settings)),
            R"({"cost_conscious":false,"default_worker_model":"auto","default_scheduler_model":"auto","enabled_models":["b","c"]})");
  EXPECT_EQ(c.get("/models").json(),
            json::parse(std::string(R"({"models":[)") + kModel + R"(],"routing":{"cost_conscious":false,"default_worker_model":"auto",)"
            R"("default_scheduler_model":"auto","enabled_models":["b","c"]},"usage":)" + kUsage + "}"));
}

TEST_F(ExecutionRoutes, AModelSettingOfTheWrongTypeChangesNothing) {
  auto c = client();
  for (const char* patch : {R"({"default_worker_model": "x", "cost_conscious": [1]})", R"({"default_worker_model": 5})",
                            R"({"default_scheduler_model": null})", R"({"enabled_models": ["a", 2]})",
                            R"({"enabled_models": "a"})"}) {
    auto r = c.patch("/models/config", json::object{{"patch", json::parse(patch)}});
    ASSERT_EQ(r.status(), 422u) << patch;
    EXPECT_EQ(r.json().at("detail").at(0).at("loc").at(1), "patch") << patch;
    EXPECT_EQ(state_->config->model_routing.default_worker_model, "auto") << patch;
    EXPECT_EQ(router_->settings.default_worker_model, "stale") << patch;
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".ostrel" / "config.json")) << patch;
  }
}

TEST_F(ExecutionRoutes, AnswersWithoutTheirServices) {
  struct Absent {
    http::Verb method;
    std::string target;
    unsigned status;
    std::string answer;
  };
  const std::vector<Absent> cases = {
      {GET, "/workers", 200, R"({"workers":[],"stats":{}})"},
      {GET, "/workers/t1", 500, R"({"detail":"Worker pool not initialized"})"},
      {POST, "/workers/t1/cancel", 500, R"({"detail":"Worker pool not initialized"})"},
      {PATCH, "/workers/config", 500, R"({"detail":"Not initialized"})"},
      {GET, "/scheduler", 200, R"({"running":false,"jobs":[],"stats":{}})"},
      {GET, "/scheduler/jobs", 200, R"({"jobs":[]})"},
      {GET, "/scheduler/jobs/j1", 500, R"({"detail":"Scheduler not initialized"})"},
      {POST, "/scheduler/jobs/j1/pause", 500, R"({"detail":"Scheduler not initialized"})"},
      {POST, "/scheduler/jobs/j1/resume", 500, R"({"detail":"Scheduler not initialized"})"},
      {DELETE, "/scheduler/jobs/j1", 500, R"({"detail":"Scheduler not initialized"})"},
      {GET, "/scheduler/history", 200, R"({"executions":[]})"},
      {GET, "/models", 200, R"({"models":[],"routing":{}})"},
      {PATCH, "/models/config", 500, R"({"detail":"Config not loaded"})"},
  };
  state_->worker_pool = nullptr;
  state_->scheduler = nullptr;
  state_->model_router = nullptr;
  state_->config = nullptr;
  auto c = client();
  for (const auto& [method, target, status, answer] : cases) {
    auto r = c.request(method, target, method == PATCH ? std::optional<std::string>(R"({"patch": {}})") : std::nullopt);
    EXPECT_EQ(r.status(), status) << target;
    EXPECT_EQ(base::to_json(r.json()), answer) << target;
  }
  // A pool but no configuration is still "Not initialized"; a router without a configuration
  // shows the default settings; no router: the configuration is still changed and saved.
  state_->worker_pool = pool_;
  EXPECT_EQ(base::to_json(c.patch("/workers/config", json::object{{"patch", json::object{}}}).json()),
            R"({"detail":"Not initialized"})");
  state_->model_router = router_;
  EXPECT_EQ(base::to_json(c.get("/models").json().at("routing")),
            R"({"cost_conscious":false,"default_worker_model":"auto","default_scheduler_model":"auto","enabled_models":[]})");
  state_->model_router = nullptr;
  state_->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
  EXPECT_EQ(c.patch("/models/config", json::parse(R"({"patch": {"cost_conscious": true}})")).status(), 200u);
  EXPECT_TRUE(saved().model_routing.cost_conscious);
}

}  // namespace
}  // namespace ostrel::gateway::testing
