// What the connector routes hand to the connector manager, its connectors and the bridges, in
// which order, and every text and shape they answer.
#include "gateway/router.hpp"
#include "base/json_text.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;
using connectors::awaitable;
using Calls = std::vector<std::string>;

constexpr const char* kListed =
    R"("name":"listed","configured":true,"auto_start":false,"display_name":"listed","description":"","config":{},)"
    R"("secrets_set":{},"connected":null,"last_error":null)";

struct FakeConnector : connectors::Connector, connectors::OAuthAuthorizer {
  std::shared_ptr<Calls> log;
  std::string name_, display;
  bool configured = true;
  bool auto_start_ = false;
  std::optional<std::string> id;
  bool has_oauth = false;
  std::optional<std::string> code;
  bool ready = false;
  json::object test_result{{"success", true}, {"status", "from the test"}};

  FakeConnector(std::shared_ptr<Calls> l, std::string n, std::string d) : log(l), name_(n), display(d) {}
  void add(std::string call) { log->push_back(name_ + "." + call); }

  std::string name() const override { return name_; }
  std::string display_name() const override { return display; }
  // Shaped as a connector reports itself (display name: the name, to keep expectations short).
  json::object status() const override {
    return {{"name", name_}, {"configured", configured}, {"auto_start", auto_start_}, {"display_name", name_},
            {"description", ""}, {"config", json::object{}}, {"secrets_set", json::object{}}, {"connected", nullptr},
            {"last_error", nullptr}};
  }
  void save_config(const json::object& config) override { add("save_config(" + base::to_json(config) + ")"); }
  bool is_configured() const override { return configured; }
  awaitable<json::object> test_connection() override {
    add("test_connection()");
    co_return test_result;
  }
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params) override {
    std::string call = "send_message(\"" + text + "\"";
    for (const auto& [key, value] : params) call += ", " + std::string(key) + "=" + base::to_json(value);
    add(call + ")");
    co_return json::object{{"success", true}};
  }
  awaitable<void> start() override { add("start()"); co_return; }
  awaitable<void> stop() override { add("stop()"); co_return; }
  void clear_config() override { add("clear_config()"); }
  bool auto_start() const override { return auto_start_; }
  void set_auto_start(bool enabled) override {
    add(std::string("set_auto_start(") + (enabled ? "true" : "false") + ")");
    auto_start_ = enabled;
  }
  std::optional<std::string> connector_id() const override { return id; }
  connectors::OAuthAuthorizer* oauth() override { return has_oauth ? this : nullptr; }
  awaitable<json::object> authorize() override {
    add("authorize()");
    co_return json::object{{"success", true}, {"status", "from the grant"}};
  }
  std::optional<std::string> pairing_code() const override { return code; }
  bool pairing_ready() const override { return ready; }
};

struct FakeCustom : connectors::CustomConnectorManager {
  std::shared_ptr<Calls> log;
  connectors::CreateResult answer;
  connectors::CreateResult create_custom_connector(const connectors::CustomConnectorRequest& s) override {
    auto text = [](const std::optional<json::object>& m) { return m ? base::to_json(*m) : std::string("absent"); };
    log->push_back("create_custom_connector(" + s.connector_id + ", " + s.display_name + ", " + s.description + ", " +
                   s.base_url + ", " + s.auth_type + ", " + text(s.credentials) + ", " + text(s.default_headers) + ")");
    return answer;
  }
  void delete_custom_connector(const std::string& connector_id) override {
    log->push_back("delete_custom_connector(" + connector_id + ")");
  }
};

struct FakeManager : connectors::ConnectorManager {
  std::shared_ptr<Calls> log;
  std::vector<std::shared_ptr<FakeConnector>> connectors;
  FakeCustom custom;

  json::array list_all() const override {
    return json::array{json::parse(std::string("{") + kListed + "}")};
  }
  std::shared_ptr<connectors::Connector> get(const std::string& name) const override {
    for (const auto& c : connectors)
      if (c->name_ == name) return c;
    return nullptr;
  }
  void register_connector(std::shared_ptr<connectors::Connector> c) override { log->push_back("register(" + c->name() + ")"); }
  bool contains(const std::string& name) const override { return get(name) != nullptr; }
  void unregister(const std::string& name) override {
    log->push_back("unregister(" + name + ")");
    std::erase_if(connectors, [&](const auto& c) { return c->name_ == name; });
  }
  connectors::CustomConnectorManager& custom_connectors() override { return custom; }
};

struct FakeBridge : connectors::Bridge {
  std::shared_ptr<Calls> log;
  std::string service;
  bool running = false;
  awaitable<void> start() override {
    log->push_back(service + " bridge.start()");
    running = true;
    co_return;
  }
  awaitable<void> stop() override {
    log->push_back(service + " bridge.stop()");
    running = false;
    co_return;
  }
  bool is_running() const override { return running; }
  bool processing() const override { return false; }
};

class ConnectorRoutes : public ::testing::Test {
 protected:
  std::shared_ptr<Calls> log_ = std::make_shared<Calls>();
  std::shared_ptr<FakeManager> manager_ = std::make_shared<FakeManager>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<FakeBridge> telegram_bridge_ = std::make_shared<FakeBridge>();
  http::Router router_;

  void SetUp() override {
    manager_->log = log_;
    manager_->custom.log = log_;
    for (auto [name, display] : {std::pair{"telegram", "Telegram"}, {"whatsapp", "WhatsApp"}, {"email", "Email"},
                                 {"custom_weather", "Weather"}, {"custom_x", "X"}})
      manager_->connectors.push_back(std::make_shared<FakeConnector>(log_, name, display));
    connector("custom_weather").id = "weather";
    telegram_bridge_->log = log_;
    telegram_bridge_->service = "telegram";
    auto whatsapp_bridge = std::make_shared<FakeBridge>();
    whatsapp_bridge->log = log_;
    whatsapp_bridge->service = "whatsapp";
    state_->connector_manager = manager_;
    state_->bridges = std::make_shared<connectors::Bridges>(
        connectors::Bridges{.telegram = telegram_bridge_, .discord = nullptr, .whatsapp = whatsapp_bridge});
  }

  FakeConnector& connector(const std::string& name) {
    for (auto& c : manager_->connectors)
      if (c->name_ == name) return *c;
    throw std::logic_error("no fake " + name);
  }

  ostrel::testing::TestClient client() {
    router_ = create_router([state = state_] { return state; });
    return ostrel::testing::TestClient(router_);
  }
};

constexpr auto GET = http::Verb::get;
constexpr auto PUT = http::Verb::put;
constexpr auto POST = http::Verb::post;
constexpr auto DELETE = http::Verb::delete_;

struct Request {
  http::Verb method;
  std::string target;
  std::optional<std::string> body;
};

TEST_F(ConnectorRoutes, EveryNamedRouteLooksUpTheManagerThenTheConnector) {
  const std::vector<Request> named = {
      {GET, "/connectors/nosuch", {}},
      {PUT, "/connectors/nosuch/config", R"({"config": {}})"},
      {POST, "/connectors/nosuch/test", {}},
      {POST, "/connectors/nosuch/send", R"({"text": "hi"})"},
      {POST, "/connectors/nosuch/start", {}},
      {POST, "/connectors/nosuch/stop", {}},
      {PUT, "/connectors/nosuch/auto-start", R"({"auto_start": true})"},
      {DELETE, "/connectors/nosuch", {}},
      {POST, "/connectors/nosuch/authorize", {}},
  };
  auto c = client();
  for (const auto& [method, target, body] : named) {
    auto r = c.request(method, target, body);
    EXPECT_EQ(r.status(), 404u) << target;
    EXPECT_EQ(r.raw.body, R"({"detail":"Connector 'nosuch' not found"})") << target;
  }
  // "custom" is a name like any other for the routes of other methods than POST.
  EXPECT_EQ(c.del("/connectors/custom").raw.body, R"({"detail":"Connector 'custom' not found"})");
  EXPECT_EQ(c.get("/connectors/custom").raw.body, R"({"detail":"Connector 'custom' not found"})");
  EXPECT_TRUE(log_->empty());

  state_->connector_manager = nullptr;
  for (const auto& [method, target, body] : named) {
    auto r = c.request(method, target, body);
    EXPECT_EQ(r.status(), 500u) << target;
    EXPECT_EQ(r.raw.body, R"({"detail":"Connector manager not initialized"})") << target;
  }
  EXPECT_EQ(c.post("/connectors/custom", json::object{{"connector_id", "a"}, {"base_url", "http://x"}}).raw.body,
            R"({"detail":"Connector manager not initialized"})");
  // Only the list tolerates the missing manager.
  auto listed = c.get("/connectors");
  EXPECT_EQ(listed.status(), 200u);
  EXPECT_EQ(listed.raw.body, R"({"connectors":[]})");
}

TEST_F(ConnectorRoutes, ListGetConfigAndTestAnswerTheConnectorsOwnObjects) {
  auto c = client();
  EXPECT_EQ(c.get("/connectors").raw.body, std::string(R"({"connectors":[{)") + kListed + "}]}");
  EXPECT_EQ(c.get("/connectors/email").raw.body, R"({"name":"email","configured":true,"auto_start":false,"display_name":"email","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null})");

  auto saved = c.put("/connectors/email/config", json::parse(R"({"config": {"host": "smtp", "port": 25}})"));
  EXPECT_EQ(saved.raw.body,
            R"({"message":"Email configuration saved","status":{"name":"email","configured":true,"auto_start":false,"display_name":"email","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");

  // The test's own "status" member is replaced by the connector's status.
  auto tested = c.post("/connectors/email/test");
  EXPECT_EQ(tested.raw.body, R"({"success":true,"status":{"name":"email","configured":true,"auto_start":false,"display_name":"email","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  EXPECT_EQ(*log_, (Calls{R"(email.save_config({"host":"smtp","port":25}))", "email.test_connection()"}));
}

TEST_F(ConnectorRoutes, SendPassesTheTextPositionallyAndTheParamsByNameOnlyWhenConfigured) {
  auto c = client();
  auto sent = c.post("/connectors/telegram/send", json::parse(R"({"text": "hi", "params": {"chat_id": 42}})"));
  EXPECT_EQ(sent.status(), 200u);
  EXPECT_EQ(sent.raw.body, R"({"success":true})");
  c.post("/connectors/telegram/send", json::parse(R"({"text": "plain"})"));
  EXPECT_EQ(*log_, (Calls{"telegram.send_message(\"hi\", chat_id=42)", "telegram.send_message(\"plain\")"}));

  log_->clear();
  connector("email").configured = false;
  auto refused = c.post("/connectors/email/send", json::parse(R"({"text": "hi"})"));
  EXPECT_EQ(refused.status(), 400u);
  EXPECT_EQ(refused.raw.body, R"({"detail":"Email is not configured"})");
  EXPECT_TRUE(log_->empty());
}

TEST_F(ConnectorRoutes, DeletingACustomConnectorStopsClearsDeletesAndUnregistersInThatOrder) {
  auto c = client();
  auto deleted = c.del("/connectors/custom_weather");
  EXPECT_EQ(deleted.status(), 200u);
  EXPECT_EQ(deleted.raw.body, R"({"message":"Custom connector 'Weather' deleted","deleted":true})");
  EXPECT_EQ(*log_, (Calls{"custom_weather.stop()", "custom_weather.clear_config()", "delete_custom_connector(weather)",
                          "unregister(custom_weather)"}));
  EXPECT_EQ(c.del("/connectors/custom_weather").status(), 404u);

  // A "custom_" name without a stored definition is disconnected like a built-in connector.
  log_->clear();
  auto disconnected = c.del("/connectors/custom_x");
  EXPECT_EQ(disconnected.raw.body,
            R"({"message":"X disconnected","status":{"name":"custom_x","configured":true,"auto_start":false,"display_name":"custom_x","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  EXPECT_EQ(*log_, (Calls{"custom_x.stop()", "custom_x.clear_config()"}));
  EXPECT_EQ(c.get("/connectors/custom_x").status(), 200u);
}

TEST_F(ConnectorRoutes, CreatingACustomConnectorPassesEmptyMappingsAsAbsentAndRegistersTheResult) {
  auto created = std::make_shared<FakeConnector>(log_, "custom_weather2", "Weather 2");
  manager_->custom.answer = {true, "Custom connector 'Weather 2' created", created};
  auto c = client();
  auto ok = c.post("/connectors/custom", json::parse(R"({"connector_id": "weather2", "base_url": "https://w",
                                                          "credentials": {}, "default_headers": {"Accept": "a/b"}})"));
  EXPECT_EQ(ok.status(), 200u);
  EXPECT_EQ(ok.raw.body, R"({"message":"Custom connector 'Weather 2' created",)"
                         R"("connector":{"name":"custom_weather2","configured":true,"auto_start":false,"display_name":"custom_weather2","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  EXPECT_EQ(*log_, (Calls{R"(create_custom_connector(weather2, , , https://w, none, absent, {"Accept":"a/b"}))",
                          "register(custom_weather2)"}));

  log_->clear();
  manager_->custom.answer = {false, "A custom connector with ID 'weather' already exists", nullptr};
  auto refused = c.post("/connectors/custom", json::parse(R"({"connector_id": "weather", "base_url": "https://w",
                                                               "auth_type": "bearer", "credentials": {"token": "t"}})"));
  EXPECT_EQ(refused.status(), 400u);
  EXPECT_EQ(refused.raw.body, R"({"detail":"A custom connector with ID 'weather' already exists"})");
  EXPECT_EQ(*log_, (Calls{R"(create_custom_connector(weather, , , https://w, bearer, {"token":"t"}, absent))"}));
}

// Credentials, default headers and connector settings are secrets wherever a body holds them: a
// body of the wrong shape is refused with 422 without repeating them, at any depth.
TEST_F(ConnectorRoutes, ARefusedBodyNeverRepeatsACredentialOrASetting) {
  const std::string secret = "4242:TG-SECRET";
  const std::string custom = R"({"connector_id": "w", "base_url": "https://w", )";
  const std::vector<Request> refused = {
      {POST, "/connectors/custom", custom + R"("credentials": {"api_key": [")" + secret + R"("]}})"},
      {POST, "/connectors/custom", custom + R"("credentials": ")" + secret + R"("})"},
      {POST, "/connectors/custom", custom + R"("credentials": {"nested": {"deeper": [")" + secret + R"("]}}})"},
      {POST, "/connectors/custom", custom + R"("default_headers": {"Authorization": [")" + secret + R"("]}})"},
      {POST, "/connectors/custom", R"(["w", ")" + secret + R"("])"},
      {PUT, "/connectors/telegram/config", R"({"config": ")" + secret + R"("})"},
      {PUT, "/connectors/telegram/config", R"({"config": [{"bot_token": ")" + secret + R"("}]})"},
  };
  auto c = client();
  for (const auto& [method, target, body] : refused) {
    auto r = c.request(method, target, body);
    EXPECT_EQ(r.status(), 422u) << *body;
    EXPECT_EQ(r.raw.body.find("TG-SECRET"), std::string::npos) << r.raw.body;
    EXPECT_NE(r.raw.body.find(R"("input":"**********")"), std::string::npos) << r.raw.body;
  }
  // Other fields still show what was sent.
  auto plain = c.post("/connectors/custom", json::parse(R"({"connector_id": ["w"], "base_url": "https://w"})"));
  EXPECT_NE(plain.raw.body.find(R"("input":["w"])"), std::string::npos) << plain.raw.body;
  EXPECT_TRUE(log_->empty());
}

TEST_F(ConnectorRoutes, BridgedNamesStartAndStopTheirBridgeOthersTheConnector) {
  auto c = client();
  const std::string status = R"("status":{"name":"telegram","configured":true,"auto_start":false,"display_name":"telegram","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null})";
  EXPECT_EQ(c.post("/connectors/telegram/start").raw.body,
            R"({"message":"Telegram two-way messaging started — you can now chat with Ostrel via Telegram",)" + status +
                R"(,"listening":true})");
  EXPECT_EQ(c.post("/connectors/telegram/stop").raw.body,
            R"({"message":"Telegram two-way messaging stopped",)" + status + R"(,"listening":false})");
  EXPECT_EQ(json::value_to<std::string>(c.post("/connectors/whatsapp/start").json().at("message")),
            "WhatsApp two-way messaging started — check your phone for the pairing code");
  EXPECT_EQ(c.post("/connectors/email/start").raw.body,
            R"({"message":"Email started","status":{"name":"email","configured":true,"auto_start":false,"display_name":"email","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  EXPECT_EQ(c.post("/connectors/email/stop").raw.body,
            R"({"message":"Email stopped","status":{"name":"email","configured":true,"auto_start":false,"display_name":"email","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  EXPECT_EQ(*log_, (Calls{"telegram bridge.start()", "telegram bridge.stop()", "whatsapp bridge.start()", "email.start()",
                          "email.stop()"}));
}

TEST_F(ConnectorRoutes, DisconnectingABridgedServiceStopsItsBridgeFirst) {
  auto c = client();
  telegram_bridge_->running = true;
  EXPECT_EQ(c.del("/connectors/telegram").status(), 200u);
  EXPECT_FALSE(telegram_bridge_->running);
  c.del("/connectors/email");  // no bridge to stop
  EXPECT_EQ(*log_, (Calls{"telegram bridge.stop()", "telegram.stop()", "telegram.clear_config()", "email.stop()",
                          "email.clear_config()"}));
}

TEST_F(ConnectorRoutes, BridgeStatusNeverFailsAndShowsThePairingOfWhatsApp) {
  auto c = client();
  connector("telegram").auto_start_ = true;
  telegram_bridge_->running = true;
  EXPECT_EQ(c.get("/connectors/telegram/bridge-status").raw.body,
            R"({"listening":true,"processing":false,"auto_start":true})");
  EXPECT_EQ(c.get("/connectors/nosuch/bridge-status").raw.body,
            R"({"listening":false,"processing":false,"auto_start":false})");
  EXPECT_EQ(c.get("/connectors/whatsapp/bridge-status").raw.body,
            R"({"listening":false,"processing":false,"auto_start":false,"pairing_code":null,"whatsapp_ready":false})");
  connector("whatsapp").code = "ABCD-1234";
  EXPECT_EQ(c.get("/connectors/whatsapp/bridge-status").raw.body,
            R"({"listening":false,"processing":false,"auto_start":false,"pairing_code":"ABCD-1234","whatsapp_ready":false})");

  state_->connector_manager = nullptr;
  EXPECT_EQ(c.get("/connectors/whatsapp/bridge-status").raw.body,
            R"({"listening":false,"processing":false,"auto_start":false,"pairing_code":null,"whatsapp_ready":false})");
  EXPECT_EQ(c.get("/connectors/discord/bridge-status").raw.body,
            R"({"listening":false,"processing":false,"auto_start":false})");
}

TEST_F(ConnectorRoutes, AutoStartNeedsAConfiguredConnectorEitherWay) {
  auto c = client();
  auto enabled = c.put("/connectors/telegram/auto-start", json::object{{"auto_start", true}});
  EXPECT_EQ(enabled.raw.body, R"({"message":"Auto-start enabled for Telegram","auto_start":true,)"
                              R"("status":{"name":"telegram","configured":true,"auto_start":true,"display_name":"telegram","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  connector("email").configured = false;
  for (bool flag : {true, false}) {
    auto refused = c.put("/connectors/email/auto-start", json::object{{"auto_start", flag}});
    EXPECT_EQ(refused.status(), 400u);
    EXPECT_EQ(refused.raw.body, R"({"detail":"Email must be configured before enabling auto-start"})");
  }
  EXPECT_EQ(*log_, (Calls{"telegram.set_auto_start(true)"}));
}

TEST_F(ConnectorRoutes, AuthorizeNeedsTheOperationAndItsStatusIsTheConnectors) {
  auto c = client();
  auto refused = c.post("/connectors/email/authorize");
  EXPECT_EQ(refused.status(), 400u);
  EXPECT_EQ(refused.raw.body, R"({"detail":"Email does not support OAuth"})");
  EXPECT_TRUE(log_->empty());

  connector("email").has_oauth = true;
  EXPECT_EQ(c.post("/connectors/email/authorize").raw.body,
            R"({"success":true,"status":{"name":"email","configured":true,"auto_start":false,"display_name":"email","description":"","config":{},"secrets_set":{},"connected":null,"last_error":null}})");
  EXPECT_EQ(*log_, (Calls{"email.authorize()"}));
}

}  // namespace
}  // namespace ostrel::gateway
