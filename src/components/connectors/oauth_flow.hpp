#pragma once
// The OAuth 2.0 authorization-code grant with PKCE, as an installed application runs it: a
// random verifier and its S256 challenge, a random state, a temporary listener on 127.0.0.1
// (a port the system picks) for the redirect, the consent page opened in the user's browser,
// at most a bounded wait for the answer that carries this grant's state (any other callback is
// refused and the wait goes on), and the code exchanged for tokens.
#include "components/net/http_client.hpp"
#include "components/platform/platform.hpp"
#include "base/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::connectors {

struct OAuthClient {
  std::string client_id;
  std::string client_secret;  // optional for installed applications
  std::string auth_url;
  std::string token_url;
  std::string scope;
};

// Tokens as stored: {"access_token", "refresh_token", "expires_at" (seconds since the epoch)}.
struct OAuthOutcome {
  std::optional<boost::json::object> tokens;
  std::string error;  // when there are no tokens: declined, timed out, refused by the token endpoint ...
};

class OAuthFlow {
 public:
  OAuthFlow(base::WorkerPool& pool, std::shared_ptr<const platform::Platform> platform,
            std::chrono::seconds wait = std::chrono::minutes(5))
      : pool_(pool), platform_(std::move(platform)), wait_(wait) {}

  // Runs the whole grant. Never throws for a grant that did not succeed; see OAuthOutcome.
  boost::asio::awaitable<OAuthOutcome> authorize(const OAuthClient& client);
  // New tokens for a refresh token (the refresh token is kept when the server sends none).
  // Throws ConnectorError.
  boost::asio::awaitable<boost::json::object> refresh(const OAuthClient& client, const std::string& refresh_token);

 private:
  boost::asio::awaitable<boost::json::object> token_request(const OAuthClient& client, std::string form,
                                                            const std::string& previous_refresh);

  base::WorkerPool& pool_;
  std::shared_ptr<const platform::Platform> platform_;
  std::chrono::seconds wait_;
};

// `bytes` random bytes from the system's generator, base64url-encoded.
std::string random_token(std::size_t bytes);
// The PKCE S256 challenge of a verifier: base64url(SHA-256(verifier)).
std::string code_challenge(std::string_view verifier);
// The command that opens `url` in the user's browser: the first command of BROWSER (its "%s"
// replaced by the address, or the address appended), else xdg-open, open or the Windows
// URL handler.
std::vector<std::string> browser_command(const platform::Platform& platform, const std::string& url);

}  // namespace ostrel::connectors
