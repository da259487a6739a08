#include "components/connectors/discord_bridge.hpp"

#include "components/connectors/connector_support.hpp"

#include <spdlog/spdlog.h>

namespace ostrel::connectors {

namespace {

// Discord ids are decimal numbers too long for some JSON readers, so they travel as texts.
bool newer(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

}  // namespace

DiscordBridge::DiscordBridge(std::shared_ptr<DiscordConnector> connector, boost::asio::any_io_executor loop,
                             std::shared_ptr<MessageResponder> responder, BridgeTiming timing)
    : PollingBridge(std::move(loop), std::move(responder), timing), connector_(std::move(connector)) {}

awaitable<void> DiscordBridge::prepare() {
  if (!connector_->is_configured())
    throw ConnectorError("Discord is not configured: set the bot token and the channel id");
  bot_id_ = co_await connector_->bot_user_id(nullptr);
  // Start after the newest message, so the channel's history is not answered.
  json::array latest = co_await connector_->channel_messages(std::nullopt, 1, nullptr);
  last_seen_.reset();
  if (!latest.empty() && latest[0].is_object())
    if (auto* id = latest[0].get_object().if_contains("id")) last_seen_ = text_of(*id);
}

void DiscordBridge::report(bool listening, const std::optional<std::string>& error) {
  connector_->set_listening(listening);
  if (error) connector_->note_error(*error);
}

awaitable<void> DiscordBridge::poll_once(Run& run) {
  std::optional<std::chrono::milliseconds> slow_down;
  try {
    json::array messages = co_await connector_->channel_messages(last_seen_, 50, run.cancel);
    // Newest first: answer in the order they were written.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (run.stopped()) co_return;
      if (!it->is_object()) continue;
      const auto& message = it->get_object();
      const std::string id = message.contains("id") ? text_of(message.at("id")) : std::string();
      if (id.empty()) continue;
      if (!last_seen_ || newer(id, *last_seen_)) last_seen_ = id;
      co_await handle(run, message);
    }
  } catch (const RateLimited& limited) {
    slow_down = limited.retry_after;
  }
  co_await pause(run, slow_down.value_or(timing_.interval));
}

awaitable<void> DiscordBridge::handle(Run& run, const json::object& message) {
  const auto* content = message.if_contains("content");
  const auto* author = message.if_contains("author");
  if (!content || !content->is_string() || content->get_string().empty() || !author || !author->is_object()) co_return;
  const auto& who = author->get_object();
  if (who.contains("id") && text_of(who.at("id")) == bot_id_) co_return;  // our own answers
  if (auto* bot = who.if_contains("bot"); bot && bot->is_bool() && bot->get_bool()) co_return;

  Busy busy(run);
  const std::string channel = connector_->setting("channel_id");
  std::string sender = who.contains("username") ? text_of(who.at("username")) : std::string();
  // Built field by field: a braced temporary as a coroutine argument is miscompiled by GCC 12.
  IncomingMessage incoming;
  incoming.service = "discord";
  incoming.chat_id = channel;
  incoming.sender = sender;
  incoming.text = std::string(content->get_string());
  std::string reply = co_await answer(std::move(incoming));
  if (run.stopped()) co_return;  // stopped while the agent was answering: nothing more is sent
  json::object params{{"reply_to", text_of(message.at("id"))}};
  auto sent = co_await connector_->send_message(std::move(reply), std::move(params), run.cancel);
  if (sent && !sent->at("success").as_bool() && !run.stopped()) spdlog::warn("discord bridge: the answer was not delivered: {}", text_of(sent->at("error")));
}

}  // namespace ostrel::connectors
