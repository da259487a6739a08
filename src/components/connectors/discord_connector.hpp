#pragma once
// Discord through its REST API (v10) with a bot token: the bot's own user, messages posted to
// the configured channel, and the channel's new messages for the bridge.
#include "components/connectors/stored_connector.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel::connectors {

// Discord asked us to slow down (HTTP 429): try again after `retry_after`.
class RateLimited : public ConnectorError {
 public:
  RateLimited(const std::string& what, std::chrono::milliseconds retry_after)
      : ConnectorError(what), retry_after(retry_after) {}
  std::chrono::milliseconds retry_after;
};

class DiscordConnector : public StoredConnector {
 public:
  // Set by the owner of a request to abandon it (the bridge, when stopped); null for none.
  using Cancel = std::shared_ptr<const std::atomic<bool>>;

  DiscordConnector(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool);

  // GET /users/@me: {"success": true, "bot": {"id", "username"}}.
  awaitable<json::object> test_connection() override;
  // POST /channels/{channel_id}/messages (params["channel_id"] overrides the configured one;
  // params["reply_to"] answers a message). {"success": true, "message_id": id}.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params) override;
  // The same, abandoned when `cancel` turns true (the bridge's answers); an abandoned send is
  // not recorded as the connector's last error.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params, Cancel cancel);

  // The bot's own user id. Throws ConnectorError.
  awaitable<std::string> bot_user_id(Cancel cancel);
  // The configured channel's messages after `after` (all recent ones when absent), newest
  // first, at most `limit`. Throws ConnectorError, or RateLimited.
  awaitable<json::array> channel_messages(std::optional<std::string> after, int limit, Cancel cancel);

 protected:
  bool bridged() const override { return true; }

 private:
  awaitable<json::value> api(std::string method, std::string path, std::optional<json::object> body,
                             Cancel cancel = nullptr);
};

}  // namespace ostrel::connectors
