#include "gateway/routes/config.hpp"

#include "components/platform/platform.hpp"
#include "components/sessions/session_registry.hpp"
#include "gateway/records.hpp"
#include "gateway/routes/log.hpp"

#include <stdexcept>
#include <string>

namespace ostrel::gateway::routes {

namespace {

config::OstrelConfig& require_config(const AppState& state) {
  if (!state.config) throw HttpError(500, "Config not loaded");
  return *state.config;
}

// The value the patch gave for `field`, or null when it holds none there.
json::value patched_value(const json::object& patch, const std::vector<std::string>& field) {
  const json::object* level = &patch;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const json::value* value = level->if_contains(field[i]);
    if (value == nullptr) break;
    if (i + 1 == field.size()) return *value;
    if (!value->is_object()) break;
    level = &value->get_object();
  }
  return nullptr;
}

// A setting the configuration refused, as a failing field of the request body.
json::object invalid_setting(const config::InvalidSetting& e, const json::object& patch) {
  json::array loc{"body", "patch"};
  for (const auto& name : e.field()) loc.emplace_back(name);
  return json::object{{"type", "value_error"},
                      {"loc", std::move(loc)},
                      {"msg", std::string("Value error, ") + e.what()},
                      {"input", patched_value(patch, e.field())}};
}

// Puts every stored provider key into its provider's environment variable, so whatever reads
// the variables from now on uses the keys. A provider without a stored key keeps its variable.
// Written on the event loop, under the environment lock that worker threads read it under;
// outbound HTTP took its proxy settings at start and does not read it again.
void export_provider_keys(const secrets::SecretsStore& secrets) {
  for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) {
    const std::string key = secrets.get_key(provider);
    if (!key.empty()) platform::write_environment(variable, key);
  }
}

}  // namespace

awaitable<Result> get_config(Call&, const AppState& state) {
  const auto& config = require_config(state);
  json::object dump = config.model_dump();
  if (json::value* model = dump.if_contains("model"); model != nullptr && model->is_object())
    model->get_object()["api_key_env"] = config.model.api_key_env;
  co_return dump;
}

awaitable<Result> update_config(Call& call, const AppState& state) {
  const auto& patch = call.body<ConfigUpdate>().patch;
  if (!state.config) throw std::runtime_error("the configuration is not loaded");
  try {
    state.config->update(patch);  // all or nothing: a refused patch leaves memory and file as they were
  } catch (const config::InvalidSetting& e) {
    throw http::ValidationError(json::array{invalid_setting(e, patch)});
  }
  if (!patch.contains("model")) co_return json::object{{"message", "Config updated"}};

  if (state.secrets) export_provider_keys(*state.secrets);
  if (state.agent) state.agent->reload_model();
  try {
    sessions::get_registry().reload_all_models();
  } catch (const std::exception& e) {
    // The configuration is saved and the main agent reloaded; the sessions catch up when reopened.
    routes_log()->warn("Failed to reload session agents: {}", e.what());
  }
  co_return json::object{{"message", "Config updated"}};
}

awaitable<Result> complete_setup(Call&, const AppState& state) {
  auto& config = require_config(state);
  const bool before = config.onboarding_completed;
  config.onboarding_completed = true;
  try {
    config.save();
  } catch (...) {
    config.onboarding_completed = before;  // the screens never show an unsaved flag
    throw;
  }
  co_return json::object{{"message", "Onboarding completed"}};
}

}  // namespace ostrel::gateway::routes
