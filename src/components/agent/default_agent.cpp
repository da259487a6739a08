/*
 * Implements DefaultAgent. The key check reads the secrets store and the environment afresh on
 * each call, while the model settings are a copy that only reload_model refreshes, so
 * configuration changes wait for that call.
 */
#include "components/agent/default_agent.hpp"

namespace ostrel::agent {

DefaultAgent::DefaultAgent(std::shared_ptr<config::OstrelConfig> config, std::shared_ptr<memory::MemoryDb> db,
                           std::shared_ptr<secrets::SecretsStore> secrets,
                           std::shared_ptr<const platform::Platform> platform)
    : config_(std::move(config)),
      secrets_(std::move(secrets)),
      platform_(std::move(platform)),
      model_(config_->model),
      conversation_(db),
      planner_(db) {}

bool DefaultAgent::key_configured() const {
  if (secrets_ && !secrets_->get_key(model_.provider).empty()) return true;
  // A provider that provider_env_var knows always uses its fixed variable, and the configured
  // api_key_env applies only otherwise. An empty name leaves no place to look, so the answer is
  // false.
  const std::string_view variable = config::provider_env_var(model_.provider).value_or(model_.api_key_env);
  if (variable.empty()) return false;
  return !platform_->getenv(variable).value_or("").empty();
}

bool DefaultAgent::reload_key() { return key_configured(); }

void DefaultAgent::reload_model() { model_ = config_->model; }

}  // namespace ostrel::agent
