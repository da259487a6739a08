#pragma once
// Two-way messaging through Telegram: long-polls getUpdates (the offset kept, so each update is
// handled once), accepts text messages only from the allowed chats (a stranger who finds the bot
// cannot drive the agent), and sends the agent's answer back to the chat.
#include "components/connectors/polling_bridge.hpp"
#include "components/connectors/telegram_connector.hpp"

#include <cstdint>

namespace ostrel::connectors {

class TelegramBridge : public PollingBridge {
 public:
  TelegramBridge(std::shared_ptr<TelegramConnector> connector, boost::asio::any_io_executor loop,
                 std::shared_ptr<MessageResponder> responder, BridgeTiming timing = {});

 protected:
  awaitable<void> prepare() override;
  bool can_listen() const override { return connector_->is_configured(); }
  awaitable<void> poll_once(Run& run) override;
  void report(bool listening, const std::optional<std::string>& error) override;
  std::string service() const override { return "telegram"; }

 private:
  awaitable<void> handle(Run& run, const json::object& message);

  std::shared_ptr<TelegramConnector> connector_;
  std::int64_t offset_ = 0;
};

}  // namespace ostrel::connectors
