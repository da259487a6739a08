// The configuration and provider-key routes over recording fakes of the secrets store, the agent
// and a chat session, with a real configuration in a temporary home.
#include "components/config/config.hpp"
#include "components/sessions/session_registry.hpp"
#include "gateway/router.hpp"
#include "gateway/routes/log.hpp"
#include "base/json_text.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;

struct CallLog {
  std::vector<std::string> calls;
};

struct FakeSecrets : secrets::SecretsStore {
  std::shared_ptr<CallLog> log;
  std::map<std::string, std::string> keys;
  explicit FakeSecrets(std::shared_ptr<CallLog> l) : log(std::move(l)) {}
  json::object key_status() const override {
    json::object status;
    for (const auto& [provider, key] : keys) status[provider] = !key.empty();
    return status;
  }
  std::string get_key(const std::string& provider) const override {
    log->calls.push_back("get_key(" + provider + ")");
    auto it = keys.find(provider);
    return it == keys.end() ? "" : it->second;
  }
  void set_key(const std::string& provider, const std::string& key) override {
    log->calls.push_back("set_key(" + provider + ", " + key + ")");
    keys[provider] = key;
  }
  void delete_key(const std::string& provider) override {
    log->calls.push_back("delete_key(" + provider + ")");
    keys.erase(provider);
  }
};

struct FakeAgent : agent::Agent {
  std::shared_ptr<CallLog> log;
  bool key = true;
  explicit FakeAgent(std::shared_ptr<CallLog> l) : log(std::move(l)) {}
  bool key_configured() const override { return key; }
  bool reload_key() override {
    log->calls.push_back("reload_key()");
    return key;
  }
  void reload_model() override { log->calls.push_back("reload_model()"); }
  agent::ConversationStore& conversation() override { throw std::logic_error("not used by the settings routes"); }
  agent::Planner& planner() override { throw std::logic_error("not used by the settings routes"); }
};

struct FakeSession : sessions::ChatSession {
  std::shared_ptr<CallLog> log;
  bool fail = false;
  explicit FakeSession(std::shared_ptr<CallLog> l) : log(std::move(l)) {}
  void reload_model() override {
    log->calls.push_back("session.reload_model()");
    if (fail) throw std::runtime_error("model service unreachable");
  }
};

// Sets the provider key variables to known values and puts the process's own back afterwards.
class ProviderEnvironment {
 public:
  ProviderEnvironment() {
    for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) {
      if (const char* value = std::getenv(variable.c_str())) saved_[variable] = value;
      ::unsetenv(variable.c_str());
    }
  }
  ~ProviderEnvironment() {
    for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) {
      auto it = saved_.find(variable);
      if (it != saved_.end()) ::setenv(variable.c_str(), it->second.c_str(), 1);
      else ::unsetenv(variable.c_str());
    }
  }
  // Every provider variable that is set, as "NAME=value".
  static std::vector<std::string> set_now() {
    std::vector<std::string> out;
    for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS)
      if (const char* value = std::getenv(variable.c_str())) out.push_back(variable + "=" + value);
    return out;
  }

 private:
  std::map<std::string, std::string> saved_;
};

// Captures what the routes' logger writes while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    sink_->set_pattern("%l %v");
    routes::routes_log()->sinks().push_back(sink_);
  }
  ~CapturedLog() { std::erase(routes::routes_log()->sinks(), sink_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class SettingsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    state_->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
    state_->secrets = secrets_;
    state_->agent = agent_;
    sessions::get_registry().add("s1", session_);
  }
  void TearDown() override { sessions::get_registry().remove("s1"); }

  ostrel::testing::TestClient client() {
    router_ = create_router([state = state_] { return state; });
    return ostrel::testing::TestClient(router_);
  }
  std::vector<std::string> calls() const { return log_->calls; }
  std::string config_file_text() const {
    std::ifstream in(state_->config->path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ostrel::testing::TempHome home_{"ostrel-settings"};
  ProviderEnvironment environment_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<FakeSecrets> secrets_ = std::make_shared<FakeSecrets>(log_);
  std::shared_ptr<FakeAgent> agent_ = std::make_shared<FakeAgent>(log_);
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(log_);
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  http::Router router_;
};

std::vector<std::string> every_get_key() {
  std::vector<std::string> out;
  for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) out.push_back("get_key(" + provider + ")");
  return out;
}

TEST_F(SettingsRoutes, ReadingShowsTheWholeConfigurationWithItsKeyVariable) {
  state_->config->model.api_key_env = "MY_MODEL_KEY";
  auto c = client();
  ASSERT_EQ(c.patch("/config", {{"patch", {{"custom_section", {{"kept", true}}}}}}).status(), 200u);
  auto dump = c.get("/config").json();
  EXPECT_EQ(dump.at("model").at("api_key_env"), "MY_MODEL_KEY");
  EXPECT_EQ(dump.at("custom_section"), (json::object{{"kept", true}}));
  EXPECT_EQ(dump, json::value(state_->config->model_dump()));
}

TEST_F(SettingsRoutes, AModelPatchExportsEveryStoredKeyAndReloadsTheAgentAndTheSessions) {
  secrets_->keys = {{"anthropic", "sk-ant-1"}, {"groq", "gsk-2"}, {"elsewhere", "not-a-known-provider"}};
  ::setenv("OPENAI_API_KEY", "set-before", 1);  // no stored key: left as it was
  auto c = client();
  auto r = c.patch("/config", {{"patch", {{"model", {{"provider", "groq"}}}}}});
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(r.raw.body, R"({"message":"Config updated"})");
  auto expected = every_get_key();
  expected.insert(expected.end(), {"reload_model()", "session.reload_model()"});
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(ProviderEnvironment::set_now(),
            (std::vector<std::string>{"ANTHROPIC_API_KEY=sk-ant-1", "OPENAI_API_KEY=set-before", "GROQ_API_KEY=gsk-2"}));
  EXPECT_EQ(state_->config->model.provider, "groq");
}

TEST_F(SettingsRoutes, OtherPatchesTouchNeitherTheEnvironmentNorAnyModel) {
  secrets_->keys = {{"anthropic", "sk-ant-1"}};
  auto c = client();
  EXPECT_EQ(c.patch("/config", {{"patch", {{"heartbeat", {{"interval_seconds", 60}}}}}}).status(), 200u);
  EXPECT_EQ(c.patch("/config", {{"patch", json::object{}}}).status(), 200u);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(ProviderEnvironment::set_now().empty());
  EXPECT_EQ(state_->config->heartbeat.interval_seconds, 60);
}

TEST_F(SettingsRoutes, AModelPatchReloadsWhatIsThere) {
  struct Row {
    bool secrets, agent;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {false, true, {"reload_model()", "session.reload_model()"}},
      {true, false, [] { auto c = every_get_key(); c.push_back("session.reload_model()"); return c; }()},
      {false, false, {"session.reload_model()"}},
  };
  auto c = client();
  for (const auto& row : rows) {
    log_->calls.clear();
    state_->secrets = row.secrets ? secrets_ : nullptr;
    state_->agent = row.agent ? agent_ : nullptr;
    EXPECT_EQ(c.patch("/config", {{"patch", {{"model", {{"name", "m"}}}}}}).status(), 200u);
    EXPECT_EQ(calls(), row.calls) << row.secrets << row.agent;
  }
}

TEST_F(SettingsRoutes, AFailingSessionReloadStillSucceedsWithOneWarning) {
  session_->fail = true;
  CapturedLog captured;
  auto r = client().patch("/config", {{"patch", {{"model", {{"name", "m"}}}}}});
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(r.raw.body, R"({"message":"Config updated"})");
  EXPECT_EQ(captured.text(),
            "warning Failed to reload session agents: 1 of 1 sessions could not reload their model "
            "(session s1: model service unreachable)\n");
}

TEST_F(SettingsRoutes, APatchTheConfigurationCannotTakeIsRefusedAndChangesNothing) {
  auto c = client();
  ASSERT_EQ(c.patch("/config", {{"patch", {{"heartbeat", {{"interval_seconds", 90}}}}}}).status(), 200u);
  const std::string on_disk = config_file_text();
  const json::value in_memory = c.get("/config").json();
  struct Row {
    json::object patch;
    std::string loc;
    json::value input;
    std::string type = "value_error";
    std::string msg = "";  // a part of the message, when it matters
  };
  const std::vector<Row> rows = {
      {{{"heartbeat", {{"interval_seconds", "soon"}}}, {"wsl", {{"enabled", true}}}},
       R"(["body","patch","heartbeat","interval_seconds"])", "soon"},
      {{{"model", {{"provider", 7}}}}, R"(["body","patch","model","provider"])", 7},
      {{{"heartbeat", {{"interval_seconds", 0}}}}, R"(["body","patch","heartbeat","interval_seconds"])", 0},
      {{{"planner", "off"}}, R"(["body","patch","planner"])", "off"},
      {{{"guardrails", {{"tool_overrides", {{"web.fetch", {{"enabled", "no"}}}}}}}},
       R"(["body","patch","guardrails","tool_overrides","web.fetch","enabled"])", "no"},
      // Beyond what the setting holds: the answer names the bound, not the kind.
      {{{"heartbeat", {{"interval_seconds", 2147483648}}}}, R"(["body","patch","heartbeat","interval_seconds"])",
       2147483648, "value_error", "less than or equal to 2147483647"},
      {{{"heartbeat", {{"max_consecutive", 2147483648}}}}, R"(["body","patch","heartbeat","max_consecutive"])",
       2147483648, "value_error", "less than or equal to 2147483647"},
      // Quiet hours the heartbeat could not read are refused as PUT /heartbeat refuses them.
      {{{"heartbeat", {{"quiet_hours_start", "25:99"}}}}, R"(["body","patch","heartbeat","quiet_hours_start"])",
       "25:99", "string_pattern_mismatch"},
      {{{"heartbeat", {{"enabled", true}, {"quiet_hours_start", "banana"}}}},
       R"(["body","patch","heartbeat","quiet_hours_start"])", "banana", "string_pattern_mismatch"},
      {{{"heartbeat", {{"quiet_hours_start", "22:00"}, {"quiet_hours_end", "7:30"}}}},
       R"(["body","patch","heartbeat","quiet_hours_end"])", "7:30", "string_pattern_mismatch"},
  };
  for (const auto& row : rows) {
    auto r = c.patch("/config", {{"patch", row.patch}});
    ASSERT_EQ(r.status(), 422u) << r.raw.body;
    const json::value answer = r.json();
    const json::value& error = answer.at("detail").at(0);
    EXPECT_EQ(error.at("type"), json::string(row.type)) << r.raw.body;
    EXPECT_EQ(base::to_json(error.at("loc")), row.loc);
    EXPECT_EQ(error.at("input"), row.input);
    EXPECT_NE(std::string(error.at("msg").as_string()).find(row.msg), std::string::npos) << r.raw.body;
  }
  EXPECT_EQ(config_file_text(), on_disk);
  EXPECT_EQ(c.get("/config").json(), in_memory);
  EXPECT_FALSE(state_->config->wsl.enabled);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SettingsRoutes, APatchTooLargeToReadBackIsRefusedAndChangesNothing) {
  ASSERT_EQ(client().patch("/config", json::object{{"patch", {{"heartbeat", {{"interval_seconds", 321}}}}}}).status(), 200u);
  const std::string before = config_file_text();
  auto r = client().patch("/config", json::object{{"patch", {{"notes", std::string(5u << 20, 'n')}}}});
  EXPECT_EQ(r.status(), 413u);
  EXPECT_TRUE(std::string(r.json().at("detail").as_string()).ends_with("at most 4 MiB")) << r.json();
  EXPECT_EQ(config_file_text(), before);
  EXPECT_FALSE(client().get("/config").json().as_object().contains("notes"));
  EXPECT_EQ(config::OstrelConfig::load().heartbeat.interval_seconds, 321);
}

TEST_F(SettingsRoutes, CompletingSetupTwiceKeepsTheFlagSaved) {
  auto c = client();
  for (int i = 0; i < 2; ++i) {
    auto r = c.post("/setup/complete");
    EXPECT_EQ(r.status(), 200u);
    EXPECT_EQ(r.raw.body, R"({"message":"Onboarding completed"})");
  }
  EXPECT_TRUE(config::OstrelConfig::load().onboarding_completed);
}

TEST_F(SettingsRoutes, KeyStatusNamesTheCurrentProvider) {
  secrets_->keys = {{"anthropic", "sk"}, {"openai", ""}};
  auto c = client();
  EXPECT_EQ(c.get("/keys/status").raw.body,
            R"({"providers":{"anthropic":true,"openai":false},"current_provider":"anthropic","current_provider_configured":true})");
  state_->config->model.provider = "mistral";  // not in the status mapping
  EXPECT_EQ(c.get("/keys/status").json().at("current_provider_configured"), false);
  state_->config.reset();
  EXPECT_EQ(c.get("/keys/status").json().at("current_provider"), "anthropic");
  EXPECT_EQ(c.get("/keys/status").json().at("current_provider_configured"), true);
}

TEST_F(SettingsRoutes, StoringAKeyTrimsItKeepsTheProviderAsGivenAndAsksTheAgent) {
  struct Row {
    std::string provider, key;
    bool agent;
    std::vector<std::string> calls;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {" Open AI ", " \t sk-1 \n", true, {"set_key( Open AI , sk-1)", "reload_key()"},
       R"({"message":"API key saved for  Open AI ","key_configured":true})"},
      {"groq", "\u00a0sk-2\u3000", false, {"set_key(groq, sk-2)"},
       R"({"message":"API key saved for groq","key_configured":false})"},
  };
  auto c = client();
  for (const auto& row : rows) {
    log_->calls.clear();
    state_->agent = row.agent ? agent_ : nullptr;
    auto r = c.post("/keys", {{"provider", row.provider}, {"key", row.key}});
    EXPECT_EQ(r.status(), 200u);
    EXPECT_EQ(r.raw.body, row.answer);
    EXPECT_EQ(calls(), row.calls);
  }
  auto removed = c.del("/keys/groq");
  EXPECT_EQ(removed.raw.body, R"({"message":"API key removed for groq"})");
  auto never_stored = c.del("/keys/nobody");
  EXPECT_EQ(never_stored.raw.body, R"({"message":"API key removed for nobody"})");
  EXPECT_EQ(c.del("/keys/%ED%A0%80").raw.body, "{\"message\":\"API key removed for \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

// Every double comes back as the very double it was written as, from memory and from the stored
// file; a number beyond a double is refused, not stored as null.
TEST_F(SettingsRoutes, NumbersAreKeptAsWrittenAndOnesBeyondADoubleRefused) {
  auto c = client();
  const std::string sent =
      R"({"patch":{"x_tricky":[2.2250738585072011e-308,1.7976931348623158e308,2.4703282292062328e-324,1.2345678901234567e-300]}})";
  ASSERT_EQ(c.request(http::Verb::patch, "/config", sent).status(), 200u);
  const std::string kept = R"("x_tricky":[2.225073858507201e-308,1.7976931348623157e+308,5e-324,1.2345678901234568e-300])";
  EXPECT_NE(c.get("/config").raw.body.find(kept), std::string::npos) << c.get("/config").raw.body;
  state_->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
  EXPECT_NE(c.get("/config").raw.body.find(kept), std::string::npos) << c.get("/config").raw.body;

  auto refused = c.request(http::Verb::patch, "/config", R"({"patch":{"x_overflow":{"inf":1e999}}})");
  ASSERT_EQ(refused.status(), 422u);
  EXPECT_EQ(refused.json().at("detail").at(0).at("loc"), json::parse(R"(["body","patch","x_overflow","inf"])"));
  EXPECT_EQ(refused.json().at("detail").at(0).at("type"), "finite_number");
  EXPECT_EQ(c.get("/config").raw.body.find("x_overflow"), std::string::npos);
}

TEST_F(SettingsRoutes, ABlankKeyIsRefusedBeforeAnythingIsStored) {
  auto c = client();
  for (std::string key : {"", "   ", "\t\n", "\u2003"}) {
    auto r = c.post("/keys", {{"provider", "openai"}, {"key", key}});
    EXPECT_EQ(r.status(), 400u);
    EXPECT_EQ(r.raw.body, R"({"detail":"API key cannot be empty"})");
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(SettingsRoutes, AMalformedKeyBodyNeverEchoesTheKey) {
  const std::string key = "sk-live-secret-123";
  auto c = client();
  const std::vector<json::value> bodies = {
      json::object{{"provider", "openai"}, {"key", json::array{json::string(key)}}},
      json::object{{"provider", 5}, {"key", json::object{{"text", key}}}},
      json::array{"openai", json::string(key)},
  };
  for (const auto& body : bodies) {
    auto r = c.post("/keys", body);
    EXPECT_EQ(r.status(), 422u);
    EXPECT_EQ(r.raw.body.find(key), std::string::npos) << r.raw.body;
    EXPECT_NE(r.raw.body.find("**********"), std::string::npos) << r.raw.body;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(SettingsRoutes, AnswersWithoutTheirServices) {
  struct Absent {
    http::Verb method;
    std::string target;
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
  };
  const std::vector<Absent> cases = {
      {http::Verb::get, "/keys/status", {}, 200, R"({"providers":{},"current_provider_configured":false})"},
      {http::Verb::post, "/keys", R"({"provider": "openai", "key": "sk"})", 500,
       R"({"detail":"Secrets store not initialized"})"},
      {http::Verb::post, "/keys", R"({"provider": "openai", "key": " "})", 500,
       R"({"detail":"Secrets store not initialized"})"},
      {http::Verb::delete_, "/keys/openai", {}, 500, R"({"detail":"Secrets store not initialized"})"},
      {http::Verb::get, "/config", {}, 500, R"({"detail":"Config not loaded"})"},
      {http::Verb::patch, "/config", R"({"patch": {"model": {}}})", 500, R"({"detail":"Internal Server Error"})"},
      {http::Verb::post, "/setup/complete", {}, 500, R"({"detail":"Config not loaded"})"},
  };
  *state_ = AppState{};
  auto c = client();
  for (const auto& [method, target, body, status, answer] : cases) {
    auto r = c.request(method, target, body);
    EXPECT_EQ(r.status(), status) << target;
    EXPECT_EQ(r.raw.body, answer) << target;
  }
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace ostrel::gateway
