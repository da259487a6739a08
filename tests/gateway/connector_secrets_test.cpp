// Stored secrets never leave the gateway: through the real routes and connectors, against
// services that echo whatever they receive, no answer and no log line holds one.
#include "components/connectors/connector_store.hpp"
#include "components/connectors/default_connector_manager.hpp"
#include "gateway/router.hpp"
#include "base/worker_pool.hpp"
#include "support/fake_platform.hpp"
#include "support/stand_in_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;
using ostrel::testing::StandInServer;

// Every answer tells what it was sent: the path, the authorization header and the body.
StandInServer::Response echo(const StandInServer::Request& r) {
  const std::string seen = std::string(r.target()) + " " + std::string(r["Authorization"]) + " " +
                           std::string(r["X-API-Key"]) + " " + r.body();
  json::object answer{{"ok", false}, {"description", seen}, {"message", seen}, {"error", seen}};
  return StandInServer::json(401, json::serialize(answer));
}

TEST(ConnectorSecrets, NoAnswerAndNoLogLineHoldsAStoredSecret) {
  ostrel::testing::TempHome home("ostrel-secrets");
  StandInServer service(echo);
  auto logged = std::make_shared<std::ostringstream>();
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(*logged)));
  spdlog::set_level(spdlog::level::trace);

  base::WorkerPool pool{2};
  boost::asio::io_context loop;
  auto platform = std::make_shared<ostrel::testing::FakePlatform>();
  platform->environment["BROWSER"] = "true";  // a browser that never comes back
  auto built = connectors::build_connectors({.loop = loop.get_executor(), .pool = pool, .platform = platform,
                                             .dir = connectors::ConnectorStore::default_dir(home.path()),
                                             .responder = nullptr, .authorization_wait = std::chrono::seconds(1)});
  auto state = std::make_shared<AppState>();
  state->connector_manager = built.manager;
  state->bridges = built.bridges;
  http::Router router = create_router([state] { return std::shared_ptr<const AppState>(state); });
  ostrel::testing::TestClient client(router);

  const std::vector<std::string> secrets = {"TG-SECRET-1", "DC-SECRET-2", "WA-SECRET-3", "GM-SECRET-4", "GC-SECRET-5",
                                            "API-SECRET-6", "URL-SECRET-7"};
  // An address may carry a password too.
  const std::string base = "http://ann:URL-SECRET-7@127.0.0.1:" + std::to_string(service.port());
  const std::map<std::string, json::object> settings = {
      {"telegram", {{"bot_token", "123:TG-SECRET-1"}, {"chat_id", "42"}}},
      {"discord", {{"bot_token", "DC-SECRET-2"}, {"channel_id", "9"}}},
      {"whatsapp", {{"access_token", "WA-SECRET-3"}, {"phone_number_id", "1"}, {"recipient", "2"}}},
      {"gmail", {{"client_id", "cid"}, {"client_secret", "GM-SECRET-4"}, {"token_url", service.url() + "/token"}}},
      {"google_calendar", {{"client_id", "cid"}, {"client_secret", "GC-SECRET-5"}, {"token_url", service.url() + "/token"}}},
  };
  std::vector<std::string> answers;
  auto keep = [&](const ostrel::testing::TestResponse& r) { answers.push_back(r.raw.body); };

  for (auto [name, config] : settings) {
    config["api_base_url"] = base;
    keep(client.put("/connectors/" + name + "/config", json::object{{"config", config}}));
    keep(client.post("/connectors/" + name + "/test"));
    keep(client.post("/connectors/" + name + "/send", json::parse(R"({"text": "hi", "params": {"to": "a@b.c"}})")));
    keep(client.get("/connectors/" + name));
  }
  keep(client.post("/connectors/telegram/start"));  // the service refuses the token: 500, logged
  keep(client.post("/connectors/gmail/authorize"));
  keep(client.post("/connectors/custom", json::parse(R"({"connector_id": "echo", "base_url": ")" + base +
                                                     R"(", "auth_type": "api_key", "credentials": {"api_key": "API-SECRET-6"}})")));
  keep(client.post("/connectors/custom_echo/test"));
  keep(client.post("/connectors/custom_echo/send", json::parse(R"({"text": "hi"})")));
  keep(client.get("/connectors"));

  spdlog::set_default_logger(previous);
  ASSERT_GE(service.requests().size(), 9u);  // the services were really asked, secrets and all
  EXPECT_NE(logged->str().find("start_connector"), std::string::npos) << logged->str();
  for (const auto& secret : secrets) {
    for (const auto& answer : answers) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    EXPECT_EQ(logged->str().find(secret), std::string::npos) << logged->str();
  }
}

}  // namespace
}  // namespace ostrel::gateway
