#include "components/connectors/telegram_bridge.hpp"

#include "components/connectors/connector_support.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ostrel::connectors {

TelegramBridge::TelegramBridge(std::shared_ptr<TelegramConnector> connector, boost::asio::any_io_executor loop,
                               std::shared_ptr<MessageResponder> responder, BridgeTiming timing)
    : PollingBridge(std::move(loop), std::move(responder), timing), connector_(std::move(connector)) {}

awaitable<void> TelegramBridge::prepare() {
  if (!connector_->is_configured())
    throw ConnectorError("Telegram is not configured: set the bot token and the chat ids allowed to talk to Ostrel");
  json::object test = co_await connector_->test_connection();
  if (!test.at("success").as_bool())
    throw ConnectorError("Telegram could not connect: " + text_of(test.at("error")));
}

void TelegramBridge::report(bool listening, const std::optional<std::string>& error) {
  connector_->set_listening(listening);
  if (error) connector_->note_error(*error);
}

awaitable<void> TelegramBridge::poll_once(Run& run) {
  json::array updates = co_await connector_->get_updates(offset_, timing_.long_poll, run.cancel);
  for (const auto& update : updates) {
    if (run.stopped()) co_return;
    if (!update.is_object()) continue;
    const auto& u = update.get_object();
    if (auto* id = u.if_contains("update_id"); id && id->is_int64()) offset_ = std::max(offset_, id->get_int64() + 1);
    if (auto* message = u.if_contains("message"); message && message->is_object()) co_await handle(run, message->get_object());
  }
}

awaitable<void> TelegramBridge::handle(Run& run, const json::object& message) {
  const auto* text = message.if_contains("text");
  const auto* chat = message.if_contains("chat");
  if (!text || !text->is_string() || !chat || !chat->is_object()) co_return;  // photos, stickers, joins ...
  const auto* chat_id_value = chat->get_object().if_contains("id");
  const std::string chat_id = chat_id_value ? text_of(*chat_id_value) : std::string();
  const auto allowed = connector_->allowed_chats();
  if (chat_id.empty() || std::find(allowed.begin(), allowed.end(), chat_id) == allowed.end()) {
    spdlog::info("telegram bridge: ignored a message from a chat that is not allowed");
    co_return;
  }
  std::string sender;
  if (auto* from = message.if_contains("from"); from && from->is_object())
    if (auto* name = from->get_object().if_contains("first_name")) sender = text_of(*name);

  Busy busy(run);
  // Built field by field: a braced temporary as a coroutine argument is miscompiled by GCC 12.
  IncomingMessage incoming;
  incoming.service = "telegram";
  incoming.chat_id = chat_id;
  incoming.sender = sender;
  incoming.text = std::string(text->get_string());
  std::string reply = co_await answer(std::move(incoming));
  if (run.stopped()) co_return;  // stopped while the agent was answering: nothing more is sent
  json::object params{{"chat_id", chat_id}};
  auto sent = co_await connector_->send_message(std::move(reply), std::move(params), run.cancel);
  if (sent && !sent->at("success").as_bool() && !run.stopped()) spdlog::warn("telegram bridge: the answer was not delivered: {}", text_of(sent->at("error")));
}

}  // namespace ostrel::connectors
