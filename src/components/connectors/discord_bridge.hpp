#pragma once
// Two-way messaging through Discord by reading the configured channel over the REST API every
// few seconds (well inside Discord's rate limits; a 429 is honoured): new messages of other
// users are answered in that channel; the bot's own messages and other bots' are ignored.
// Reading message text needs the bot's Message Content intent enabled in Discord.
#include "components/connectors/discord_connector.hpp"
#include "components/connectors/polling_bridge.hpp"

#include <optional>
#include <string>

namespace ostrel::connectors {

class DiscordBridge : public PollingBridge {
 public:
  DiscordBridge(std::shared_ptr<DiscordConnector> connector, boost::asio::any_io_executor loop,
                std::shared_ptr<MessageResponder> responder, BridgeTiming timing = {});

 protected:
  awaitable<void> prepare() override;
  bool can_listen() const override { return connector_->is_configured(); }
  awaitable<void> poll_once(Run& run) override;
  void report(bool listening, const std::optional<std::string>& error) override;
  std::string service() const override { return "discord"; }

 private:
  awaitable<void> handle(Run& run, const json::object& message);

  std::shared_ptr<DiscordConnector> connector_;
  std::string bot_id_;
  std::optional<std::string> last_seen_;  // the newest message id read so far
};

}  // namespace ostrel::connectors
