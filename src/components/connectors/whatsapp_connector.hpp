#pragma once
// WhatsApp through the Cloud API (Meta's Graph API): an access token, the sending phone number's
// id and the default recipient. Sending and testing are real; two-way messaging needs a phone
// linked as a device, which only WhatsApp's own client can do (see WhatsAppBridge).
#include "components/connectors/stored_connector.hpp"

namespace ostrel::connectors {

class WhatsAppConnector : public StoredConnector {
 public:
  WhatsAppConnector(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool);

  // GET /{phone_number_id}: {"success": true, "phone_number": the display number}.
  awaitable<json::object> test_connection() override;
  // POST /{phone_number_id}/messages, a text message to params["to"] (default: the configured
  // recipient). {"success": true, "message_id": id}.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params) override;

 protected:
  bool bridged() const override { return true; }

 private:
  awaitable<json::object> api(std::string method, std::string path, std::optional<json::object> body);
};

}  // namespace ostrel::connectors
