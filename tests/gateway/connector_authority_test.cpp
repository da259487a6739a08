// The real connectors behind the routes, against stand-in services: addresses are shown without
// their password, every address setting follows one rule, and a disconnected messaging service
// is not listened to again until it is started.
#include "components/connectors/connector_store.hpp"
#include "components/connectors/default_connector_manager.hpp"
#include "gateway/router.hpp"
#include "base/json_text.hpp"
#include "base/worker_pool.hpp"
#include "support/fake_platform.hpp"
#include "support/stand_in_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::gateway {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using ostrel::testing::StandInServer;
using ostrel::testing::TestResponse;

// A stand-in for the Telegram Bot API and Discord's REST API at once: short polls that bring
// nothing, and every other call answered as a success.
StandInServer::Response messaging_service(const StandInServer::Request& r) {
  const std::string_view target = r.target();
  if (target.ends_with("/getUpdates")) {
    std::this_thread::sleep_for(50ms);
    return StandInServer::json(200, R"({"ok":true,"result":[]})");
  }
  if (target.find("/bot") == 0) return StandInServer::json(200, R"({"ok":true,"result":{"id":1,"message_id":2}})");
  if (target.find("/channels/") == 0) return StandInServer::json(200, "[]");
  return StandInServer::json(200, R"({"id":"900","username":"ostrel"})");
}

class ConnectorAuthority : public ::testing::Test {
 protected:
  ostrel::testing::TempHome home_{"ostrel-connector-authority"};
  StandInServer service_{messaging_service};
  asio::io_context loop_;
  base::WorkerPool pool_{2};  // joined before the loop goes: its last steps still reach the loop
  asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
  std::thread loop_thread_{[this] { loop_.run(); }};
  connectors::ConnectorServices built_ = connectors::build_connectors(
      {.loop = loop_.get_executor(), .pool = pool_, .platform = std::make_shared<ostrel::testing::FakePlatform>(),
       .dir = connectors::ConnectorStore::default_dir(home_.path()), .responder = nullptr,
       .timing = {.long_poll = 1s, .interval = 50ms}});
  std::shared_ptr<AppState> state_ = [this] {
    auto state = std::make_shared<AppState>();
    state->connector_manager = built_.manager;
    state->bridges = built_.bridges;
    return state;
  }();
  http::Router router_ = create_router([state = state_] { return std::shared_ptr<const AppState>(state); });

  ~ConnectorAuthority() override {
    for (const char* name : {"telegram", "discord"}) call(http::Verb::post, "/connectors/" + std::string(name) + "/stop");
    work_.reset();
    loop_.stop();
    loop_thread_.join();
  }

  // Dispatches on the loop the bridges listen on, as the server does.
  TestResponse call(http::Verb method, std::string target, std::optional<json::value> body = std::nullopt) {
    http::Request request{method, target, 11};
    request.set(boost::beast::http::field::host, "127.0.0.1");
    if (body) {
      request.set(boost::beast::http::field::content_type, "application/json");
      request.body() = base::to_json(*body);
      request.prepare_payload();
    }
    return TestResponse{asio::co_spawn(loop_, router_.dispatch(request), asio::use_future).get()};
  }
  TestResponse get(std::string target) { return call(http::Verb::get, std::move(target)); }

  // The service's address with a user and password in it.
  std::string address_with_password(std::string_view path = "") const {
    return "http://bob:PW-SECRET@127.0.0.1:" + std::to_string(service_.port()) + std::string(path);
  }
  std::string masked(std::string_view path = "") const {
    return "http://bob:***@127.0.0.1:" + std::to_string(service_.port()) + std::string(path);
  }

  std::size_t requests_to(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += std::string_view(r.target()).find(part) != std::string_view::npos;
    return n;
  }
  static bool eventually(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 10s; !done();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

TEST_F(ConnectorAuthority, AnAddressIsShownWithItsPasswordMaskedButUsedWhole) {
  struct Case {
    std::string connector, setting;
    json::object other_settings;
  };
  const std::vector<Case> cases = {
      {"telegram", "api_base_url", {{"bot_token", "1:T"}, {"chat_id", "42"}}},
      {"discord", "api_base_url", {{"bot_token", "D"}, {"channel_id", "555"}}},
      {"whatsapp", "api_base_url", {{"access_token", "W"}, {"phone_number_id", "1"}}},
      {"gmail", "auth_url", {{"client_id", "cid"}}},
      {"gmail", "token_url", {{"client_id", "cid"}}},
      {"google_calendar", "api_base_url", {{"client_id", "cid"}}},
  };
  std::vector<std::string> answers;
  for (auto [name, setting, config] : cases) {
    config[setting] = address_with_password("/base");
    auto saved = call(http::Verb::put, "/connectors/" + name + "/config", json::object{{"config", config}});
    ASSERT_EQ(saved.status(), 200u) << saved.raw.body;
    auto shown = get("/connectors/" + name).json().at("config").at(setting);
    EXPECT_EQ(shown, json::value(masked("/base"))) << name << " " << setting;
    answers.push_back(saved.raw.body);
  }
  auto created = call(http::Verb::post, "/connectors/custom",
                      json::object{{"connector_id", "echo"}, {"base_url", address_with_password("/api")}});
  ASSERT_EQ(created.status(), 200u) << created.raw.body;
  EXPECT_EQ(created.json().at("connector").at("config").at("base_url"), json::value(masked("/api")));
  answers.push_back(created.raw.body);
  answers.push_back(get("/connectors/custom_echo").raw.body);
  answers.push_back(get("/connectors").raw.body);
  answers.push_back(call(http::Verb::post, "/connectors/telegram/test").raw.body);
  answers.push_back(call(http::Verb::post, "/connectors/custom_echo/test").raw.body);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.find("PW-SECRET"), std::string::npos) << answer;
    EXPECT_NE(answer.find("bob:***@"), std::string::npos) << answer;
  }
  // The service was reached with the credential the address carries.
  ASSERT_FALSE(service_.requests().empty());
  for (const auto& r : service_.requests()) EXPECT_EQ(std::string(r["Authorization"]), "Basic Ym9iOlBXLVNFQ1JFVA==");
}

TEST_F(ConnectorAuthority, EveryAddressSettingIsAnHttpUrlWithAHostOrNothingIsSaved) {
  ASSERT_EQ(call(http::Verb::post, "/connectors/custom",
                 json::object{{"connector_id", "w"}, {"base_url", "https://w.example/api"}})
                .status(),
            200u);
  struct Case {
    std::string connector, setting, value;
  };
  const std::vector<Case> cases = {
      {"telegram", "api_base_url", "ftp://api.example"},
      {"discord", "api_base_url", "not a url"},
      {"whatsapp", "api_base_url", "file:///etc/passwd"},
      {"gmail", "auth_url", "file:///etc/passwd"},
      {"gmail", "token_url", "--new-instance"},
      {"google_calendar", "api_base_url", "http://"},
      {"custom_w", "base_url", "javascript:alert(1)"},
  };
  const auto dir = connectors::ConnectorStore::default_dir(home_.path());
  auto file_text = [&](const std::string& name) {
    std::ifstream in(name == "custom_w" ? dir / "custom" / "w.json" : dir / (name + ".json"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  for (const auto& [name, setting, value] : cases) {
    const std::string before = get("/connectors/" + name).raw.body;
    const std::string stored = file_text(name);
    // A valid change of another setting in the same request is not saved either.
    json::object config{{setting, value}, {name == "custom_w" ? "description" : "client_id", "changed"}};
    auto refused = call(http::Verb::put, "/connectors/" + name + "/config", json::object{{"config", config}});
    EXPECT_EQ(refused.status(), 400u) << name << " " << setting;
    EXPECT_EQ(refused.raw.body,
              R"({"detail":")" + setting + R"( must be an absolute http:// or https:// URL with a host"})");
    EXPECT_EQ(get("/connectors/" + name).raw.body, before) << name;
    EXPECT_EQ(file_text(name), stored) << name;
  }
  auto refused = call(http::Verb::post, "/connectors/custom", json::object{{"connector_id", "v"}, {"base_url", "ftp://v"}});
  EXPECT_EQ(refused.status(), 400u);
  EXPECT_EQ(refused.raw.body, R"({"detail":"base_url must be an absolute http:// or https:// URL with a host"})");
  EXPECT_EQ(get("/connectors/custom_v").status(), 404u);
}

TEST_F(ConnectorAuthority, ADisconnectStopsTheBridgeAndOnlyAStartRevivesIt) {
  struct Case {
    std::string name, display;
    json::object config;
    std::string poll;  // what the bridge's reads ask for
  };
  const std::vector<Case> cases = {
      {"telegram", "Telegram", {{"bot_token", "7:T"}, {"chat_id", "42"}}, "/getUpdates"},
      {"discord", "Discord", {{"bot_token", "D"}, {"channel_id", "555"}}, "limit=50"},
  };
  for (auto [name, display, config, poll] : cases) {
    config["api_base_url"] = service_.url();
    const std::string at = "/connectors/" + name;
    auto listening = [&] { return get(at + "/bridge-status").json().at("listening").as_bool(); };
    ASSERT_EQ(call(http::Verb::put, at + "/config", json::object{{"config", config}}).status(), 200u);
    ASSERT_EQ(call(http::Verb::post, at + "/start").status(), 200u);
    ASSERT_TRUE(eventually([&] { return requests_to(poll) >= 2; })) << name;
    EXPECT_TRUE(listening());

    auto disconnected = call(http::Verb::delete_, at);
    EXPECT_EQ(disconnected.json().at("message"), json::value(display + " disconnected"));
    EXPECT_EQ(disconnected.json().at("status").at("listening"), json::value(false)) << name;
    EXPECT_FALSE(listening()) << name;

    // Configured again, the service is still not listened to.
    std::this_thread::sleep_for(300ms);
    const std::size_t polls = requests_to(poll);
    ASSERT_EQ(call(http::Verb::put, at + "/config", json::object{{"config", config}}).status(), 200u);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(requests_to(poll), polls) << name;
    EXPECT_FALSE(listening()) << name;

    ASSERT_EQ(call(http::Verb::post, at + "/start").status(), 200u);
    EXPECT_TRUE(eventually([&] { return requests_to(poll) > polls; })) << name;
    EXPECT_TRUE(listening()) << name;
    EXPECT_EQ(call(http::Verb::post, at + "/stop").json().at("listening"), json::value(false));
  }
}

}  // namespace
}  // namespace ostrel::gateway
