#pragma once
// Gmail and Google Calendar through Google's APIs over OAuth 2.0 with PKCE. Settings: the OAuth
// client's id and (optional) secret, the consent and token addresses, the API's base address and
// the scopes. authorize() runs the grant in the user's browser and stores the tokens with the
// settings; an access token about to expire is refreshed before use.
#include "components/connectors/oauth_flow.hpp"
#include "components/connectors/stored_connector.hpp"

namespace ostrel::connectors {

enum class GoogleService { gmail, calendar };

class GoogleConnector : public StoredConnector, public OAuthAuthorizer {
 public:
  GoogleConnector(GoogleService service, std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool,
                  std::shared_ptr<const platform::Platform> platform,
                  std::chrono::seconds authorization_wait = std::chrono::minutes(5));

  // Configured once the client id is set and the user has granted access.
  bool is_configured() const override;
  OAuthAuthorizer* oauth() override { return this; }
  // {"success": true, "message": ...} or {"success": false, "error": ...}.
  awaitable<json::object> authorize() override;
  // Reads the account's profile (Gmail) or primary calendar (Calendar).
  awaitable<json::object> test_connection() override;
  // Gmail: a plain-text mail to params["to"] with params["subject"]. Calendar refuses.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params) override;

 protected:
  void add_status(json::object& status) const override;

 private:
  OAuthClient client() const;
  // A valid access token, refreshed first when it expires within a minute. Throws ConnectorError.
  awaitable<std::string> access_token();
  awaitable<json::object> api(std::string method, std::string path, std::optional<json::object> body);

  GoogleService service_;
  OAuthFlow flow_;
};

}  // namespace ostrel::connectors
