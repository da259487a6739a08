#pragma once
// Telegram through its Bot API: the bot's token, the chats allowed to talk to Ostrel (ids
// separated by commas; the first is where messages go by default) and the API's base address.
#include "components/connectors/stored_connector.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::connectors {

class TelegramConnector : public StoredConnector {
 public:
  TelegramConnector(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool);

  // getMe: {"success": true, "bot": {"id", "username", "first_name"}}.
  awaitable<json::object> test_connection() override;
  // sendMessage to params["chat_id"] (default: the first allowed chat); every other param goes
  // into the request as it is (parse_mode ...). {"success": true, "message_id": n}.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params) override;
  // The same, abandoned when `cancel` turns true (the bridge's answers); an abandoned send is
  // not recorded as the connector's last error.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params,
                                                      std::shared_ptr<const std::atomic<bool>> cancel);

  std::vector<std::string> allowed_chats() const;
  // getUpdates from `offset`, waiting at most `wait` on the server for one to arrive. The
  // updates, oldest first; an update that cannot be read is given as its `update_id` alone (null
  // when even that cannot be read). Throws ConnectorError; `cancel` abandons the wait.
  awaitable<json::array> get_updates(std::int64_t offset, std::chrono::seconds wait,
                                     std::shared_ptr<const std::atomic<bool>> cancel);

 protected:
  bool bridged() const override { return true; }

 private:
  std::string method_url(const std::string& method) const;
  awaitable<net::HttpResponse> post(const std::string& method, json::object body, std::chrono::milliseconds timeout,
                                    std::shared_ptr<const std::atomic<bool>> cancel);
  // The "result" of a Bot API answer, or a ConnectorError with the API's description.
  json::value result_of(const std::string& method, const net::HttpResponse& response) const;
  // The updates of a getUpdates answer whose JSON cannot be read whole; nothing when it is not a
  // Bot API answer with a list of updates at all.
  static std::optional<json::array> updates_one_by_one(std::string_view page);
  awaitable<json::value> call(const std::string& method, json::object body, std::chrono::milliseconds timeout,
                              std::shared_ptr<const std::atomic<bool>> cancel = nullptr);
};

}  // namespace ostrel::connectors
