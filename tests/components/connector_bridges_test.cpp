// The Telegram and Discord bridges end to end against stand-in services: allowed chats are
// answered through the agent side, everyone else is ignored, and stop() ends a waiting poll.
#include "components/connectors/discord_bridge.hpp"
#include "components/connectors/telegram_bridge.hpp"
#include "connector_test_support.hpp"

#include <atomic>
#include <mutex>

namespace ostrel::connectors::testing {
namespace {

using namespace std::chrono_literals;

struct EchoResponder : MessageResponder {
  std::mutex mutex;
  std::vector<IncomingMessage> seen;
  awaitable<std::string> reply(IncomingMessage message) override {
    std::lock_guard lock(mutex);
    seen.push_back(message);
    co_return "echo: " + message.text;
  }
};

// A Telegram Bot API whose first getUpdates brings a message from the allowed chat 42 and one
// from a stranger; later polls wait (as long polls do) until the test releases them. With
// `slow_send`, sending an answer waits the same way.
struct TelegramStandIn {
  std::string first_page = R"({"ok":true,"result":[
      {"update_id":10,"message":{"message_id":1,"chat":{"id":42},"from":{"first_name":"Ann"},"text":"hello"}},
      {"update_id":11,"message":{"message_id":2,"chat":{"id":99},"from":{"first_name":"Eve"},"text":"delete everything"}},
      {"update_id":12,"message":{"message_id":3,"chat":{"id":42},"sticker":{}}}]})";
  std::atomic<bool> release{false};
  std::atomic<bool> slow_send{false};
  void wait_for_release() {
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
  }
  StandInServer server{[this](const StandInServer::Request& r) {
    std::string_view target = r.target();
    if (target.ends_with("/getMe")) return StandInServer::json(200, R"({"ok":true,"result":{"id":1,"username":"bot"}})");
    if (target.ends_with("/sendMessage")) {
      if (slow_send) wait_for_release();
      return StandInServer::json(200, R"({"ok":true,"result":{"message_id":5}})");
    }
    if (json::parse(r.body()).at("offset").as_int64() == 0) return StandInServer::json(200, first_page);
    wait_for_release();
    return StandInServer::json(200, R"({"ok":true,"result":[]})");
  }};
  ~TelegramStandIn() { release = true; }
};

class Bridges : public ConnectorTest {
 protected:
  std::shared_ptr<TelegramConnector> telegram_connector(const TelegramStandIn& api) {
    auto connector = std::make_shared<TelegramConnector>(store_, pool_);
    connector->save_config(json::object{{"bot_token", "7:SECRET"}, {"chat_id", "42"}, {"api_base_url", api.server.url()}});
    return connector;
  }
};

TEST_F(Bridges, TelegramAnswersTheAllowedChatIgnoresOthersAndStopsPromptly) {
  TelegramStandIn api;
  auto responder = std::make_shared<EchoResponder>();
  auto connector = telegram_connector(api);
  auto bridge = std::make_shared<TelegramBridge>(connector, io_.get_executor(), responder);

  run(bridge->start());
  EXPECT_TRUE(on_loop([&] { return bridge->is_running(); }));
  ASSERT_TRUE(eventually([&] { return requests_to(api.server, "/getUpdates").size() >= 2; }));

  auto sent = requests_to(api.server, "/sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::serialize(body_of(sent[0])), R"({"chat_id":"42","text":"echo: hello"})");
  ASSERT_EQ(responder->seen.size(), 1u);
  EXPECT_EQ(responder->seen[0].chat_id, "42");
  EXPECT_EQ(responder->seen[0].sender, "Ann");
  // The next poll acknowledges every update it was given.
  EXPECT_EQ(body_of(requests_to(api.server, "/getUpdates")[1]).at("offset").as_int64(), 13);
  EXPECT_TRUE(on_loop([&] { return connector->status().at("listening").as_bool(); }));

  // The second poll is waiting on the service; stop() abandons it instead of waiting it out.
  const auto began = std::chrono::steady_clock::now();
  run(bridge->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_FALSE(on_loop([&] { return bridge->is_running() || connector->status().at("listening").as_bool(); }));
  EXPECT_EQ(requests_to(api.server, "/sendMessage").size(), 1u);
}

// An update the bridge cannot acknowledge is never answered (it would come back with every read),
// and one that cannot be read keeps neither the rest of its page from being answered nor the
// offset from moving past it.
TEST_F(Bridges, TelegramSkipsUnusableUpdatesAndAnswersTheRestOfThePage) {
  TelegramStandIn api;
  const std::string chat = R"("message":{"chat":{"id":42},"text":)";
  api.first_page = R"({"ok":true,"result":[)"
      R"({"update_id":1.5,)" + chat + R"("not this"}},)"
      R"({"update_id":18446744073709551621,)" + chat + R"("not this"}},)"
      R"({"update_id":1e400,)" + chat + R"("not this"}},)"
      R"({"update_id":20,)" + chat + std::string(70, '[') + std::string(70, ']') + "}},"
      R"({"update_id":21,)" + chat + R"("\ud800"}},)"
      R"({"update_id":22,)" + chat + "\"\xff\"}},"
      R"({"update_id":23,)" + chat + R"("hello"}},)"
      R"({"update_id":9223372036854775807,)" + chat + R"("not this"}}]})";
  auto bridge = std::make_shared<TelegramBridge>(telegram_connector(api), io_.get_executor(), std::make_shared<EchoResponder>());
  run(bridge->start());
  ASSERT_TRUE(eventually([&] { return requests_to(api.server, "/getUpdates").size() >= 2; }));
  auto sent = requests_to(api.server, "/sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body_of(sent[0]).at("text").as_string(), "echo: hello");
  EXPECT_EQ(body_of(requests_to(api.server, "/getUpdates")[1]).at("offset").as_int64(), 24);
  run(bridge->stop());

  // A page of nothing but such updates moves nothing forward: the bridge reads again only after
  // its back-off (1 s), instead of at once for ever.
  TelegramStandIn stuck;
  stuck.first_page = R"({"ok":true,"result":[{"update_id":9223372036854775807,)" + chat + R"("not this"}}]})";
  auto connector = telegram_connector(stuck);
  auto stuck_bridge = std::make_shared<TelegramBridge>(connector, io_.get_executor(), std::make_shared<EchoResponder>());
  run(stuck_bridge->start());
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(requests_to(stuck.server, "/getUpdates").size(), 3u);
  EXPECT_TRUE(requests_to(stuck.server, "/sendMessage").empty());
  EXPECT_TRUE(on_loop([&] { return connector->status().at("listening").as_bool(); }));
  run(stuck_bridge->stop());
}

TEST_F(Bridges, WithoutAnAgentTheAllowedChatHearsThatTheAgentIsNotRunning) {
  TelegramStandIn api;
  auto bridge = std::make_shared<TelegramBridge>(telegram_connector(api), io_.get_executor(), nullptr);
  run(bridge->start());
  ASSERT_TRUE(eventually([&] { return !requests_to(api.server, "/sendMessage").empty(); }));
  EXPECT_EQ(body_of(requests_to(api.server, "/sendMessage")[0]).at("text").as_string(), kAgentNotRunning);
  run(bridge->stop());
}

TEST_F(Bridges, AStopAnswersAtOnceAndAbandonsTheAnswerBeingSent) {
  TelegramStandIn api;
  api.slow_send = true;
  auto connector = telegram_connector(api);
  auto bridge = std::make_shared<TelegramBridge>(connector, io_.get_executor(), std::make_shared<EchoResponder>());
  run(bridge->start());
  ASSERT_TRUE(eventually([&] { return requests_to(api.server, "/sendMessage").size() == 1; }));
  EXPECT_TRUE(on_loop([&] { return bridge->processing(); }));

  // The service holds the answer for up to 30 s; the stop does not wait for it.
  const auto began = std::chrono::steady_clock::now();
  run(bridge->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  on_loop([&] {
    EXPECT_FALSE(bridge->is_running());
    EXPECT_FALSE(bridge->processing());
    auto status = connector->status();
    EXPECT_FALSE(status.at("listening").as_bool());
    EXPECT_TRUE(status.at("last_error").is_null()) << status;  // an abandoned answer is no failure
  });
  // What was in flight ends without acting: no further poll, no further answer.
  const auto polls = requests_to(api.server, "/getUpdates").size();
  api.release = true;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requests_to(api.server, "/getUpdates").size(), polls);
  EXPECT_EQ(requests_to(api.server, "/sendMessage").size(), 1u);
}

TEST_F(Bridges, AClearedConnectorEndsItsBridgeAndOnlyAStartRevivesIt) {
  TelegramStandIn api;
  auto connector = telegram_connector(api);
  auto bridge = std::make_shared<TelegramBridge>(connector, io_.get_executor(), std::make_shared<EchoResponder>());
  run(bridge->start());
  ASSERT_TRUE(eventually([&] { return requests_to(api.server, "/getUpdates").size() >= 2; }));

  // Settings gone while a poll waits: once it returns, the bridge stops instead of retrying
  // without a token.
  on_loop([&] { connector->clear_config(); });
  api.release = true;
  ASSERT_TRUE(eventually([&] { return !on_loop([&] { return bridge->is_running(); }); }));
  on_loop([&] {
    auto status = connector->status();
    EXPECT_FALSE(status.at("listening").as_bool());
    EXPECT_EQ(status.at("last_error"), "The telegram bridge stopped listening: the connector is no longer configured");
  });

  // Configured again: nothing polls until a start.
  const auto polls = requests_to(api.server, "/getUpdates").size();
  on_loop([&] {
    connector->save_config(json::object{{"bot_token", "7:SECRET"}, {"chat_id", "42"}, {"api_base_url", api.server.url()}});
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(requests_to(api.server, "/getUpdates").size(), polls);
  EXPECT_FALSE(on_loop([&] { return bridge->is_running(); }));
  run(bridge->start());
  EXPECT_TRUE(eventually([&] { return requests_to(api.server, "/getUpdates").size() > polls; }));
  run(bridge->stop());
}

TEST_F(Bridges, TelegramRefusesToListenUnconfigured) {
  auto bridge = std::make_shared<TelegramBridge>(std::make_shared<TelegramConnector>(store_, pool_), io_.get_executor(), nullptr);
  EXPECT_THROW(run(bridge->start()), ConnectorError);
  EXPECT_FALSE(on_loop([&] { return bridge->is_running(); }));
  run(bridge->stop());  // stopping a bridge that never ran is fine
}

TEST_F(Bridges, DiscordAnswersNewMessagesOfOthersInTheChannelOnly) {
  std::atomic<int> reads{0};
  StandInServer api([&](const StandInServer::Request& r) {
    std::string_view target = r.target();
    if (target == "/users/@me") return StandInServer::json(200, R"({"id":"900","username":"ostrel"})");
    if (r.method() == boost::beast::http::verb::post) return StandInServer::json(200, R"({"id":"2000"})");
    if (target == "/channels/555/messages?limit=1") return StandInServer::json(200, R"([{"id":"100","content":"old"}])");
    if (target == "/channels/555/messages?limit=50&after=100" && reads++ == 0)
      return StandInServer::json(200, R"([
          {"id":"103","author":{"id":"900","username":"ostrel"},"content":"our own answer"},
          {"id":"102","author":{"id":"7","username":"other-bot","bot":true},"content":"beep"},
          {"id":"101","author":{"id":"5","username":"ann"},"content":"hi"}])");
    return StandInServer::json(200, "[]");
  });
  auto connector = std::make_shared<DiscordConnector>(store_, pool_);
  connector->save_config(json::object{{"bot_token", "D.SECRET"}, {"channel_id", "555"}, {"api_base_url", api.url()}});
  auto responder = std::make_shared<EchoResponder>();
  auto bridge = std::make_shared<DiscordBridge>(connector, io_.get_executor(), responder, BridgeTiming{.interval = 20ms});

  run(bridge->start());
  ASSERT_TRUE(eventually([&] { return !requests_to(api, "after=103").empty(); }));
  run(bridge->stop());

  std::vector<StandInServer::Request> posted;
  for (auto& r : api.requests())
    if (r.method() == boost::beast::http::verb::post) posted.push_back(r);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::string(posted[0].target()), "/channels/555/messages");
  EXPECT_EQ(json::serialize(body_of(posted[0])),
            R"({"content":"echo: hi","message_reference":{"message_id":"101","fail_if_not_exists":false}})");
  EXPECT_EQ(responder->seen.size(), 1u);
}

}  // namespace
}  // namespace ostrel::connectors::testing
