#include "gateway/routes/keys.hpp"

#include "gateway/records.hpp"
#include "packaging/text.hpp"

#include <string>

namespace ostrel::gateway::routes {

namespace {

// The provider the agent's model uses when no configuration is loaded.
constexpr const char* kDefaultProvider = "anthropic";

secrets::SecretsStore& require_secrets(const AppState& state) {
  if (!state.secrets) throw HttpError(500, "Secrets store not initialized");
  return *state.secrets;
}

}  // namespace

awaitable<Result> get_key_status(Call&, const AppState& state) {
  if (!state.secrets) co_return json::object{{"providers", json::object{}}, {"current_provider_configured", false}};
  json::object providers = state.secrets->key_status();
  const std::string current = state.config ? state.config->model.provider : kDefaultProvider;
  const json::value* configured = providers.if_contains(current);
  json::value current_configured = configured != nullptr ? *configured : json::value(false);
  co_return json::object{{"providers", std::move(providers)},
                         {"current_provider", current},
                         {"current_provider_configured", std::move(current_configured)}};
}

awaitable<Result> set_api_key(Call& call, const AppState& state) {
  const auto& body = call.body<SetKeyRequest>();
  auto& secrets = require_secrets(state);
  // White space as a paste brings it (spaces, tabs, line ends, Unicode spaces) is not part of a key.
  const std::string key(packaging::text::strip(body.key));
  if (key.empty()) throw HttpError(400, "API key cannot be empty");
  secrets.set_key(body.provider, key);  // the provider exactly as the request names it
  const bool key_configured = state.agent ? state.agent->reload_key() : false;
  co_return json::object{{"message", "API key saved for " + body.provider}, {"key_configured", key_configured}};
}

awaitable<Result> delete_api_key(Call& call, const AppState& state) {
  const std::string& provider = call.path("provider");
  require_secrets(state).delete_key(provider);
  co_return json::object{{"message", "API key removed for " + provider}};
}

}  // namespace ostrel::gateway::routes
