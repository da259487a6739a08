#include "components/connectors/telegram_bridge.hpp"

#include "components/connectors/connector_support.hpp"
#include "base/json_text.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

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

namespace {

// The offset that acknowledges the update `id`, or nothing when `id` is not an integer the
// offset can advance past (a fraction, a number beyond 64 bits, the largest one).
std::optional<std::int64_t> offset_past(const json::value* id) {
  if (!id || !id->is_int64() || id->get_int64() == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return id->get_int64() + 1;
}

}  // namespace

awaitable<void> TelegramBridge::poll_once(Run& run) {
  json::array updates = co_await connector_->get_updates(offset_, timing_.long_poll, run.cancel);
  const std::int64_t before = offset_;
  for (const auto& update : updates) {
    if (run.stopped()) co_return;
    const json::object* u = update.if_object();
    const auto next = offset_past(u ? u->if_contains("update_id") : nullptr);
    // Answered only once it can be acknowledged: otherwise every read would bring it back.
    if (!next) {
      spdlog::warn("telegram bridge: skipped an update whose update_id cannot be acknowledged: {}",
                   u && u->contains("update_id") ? base::to_json(u->at("update_id")) : std::string("none"));
      continue;
    }
    if (*next <= offset_) continue;  // already handled
    offset_ = *next;
    if (auto* message = u->if_contains("message"); message && message->is_object()) co_await handle(run, message->get_object());
  }
  // A page that moved nothing forward would come back at once, for ever: wait as after a failure.
  if (!updates.empty() && offset_ == before)
    throw ConnectorError("Telegram keeps sending updates that cannot be acknowledged");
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
