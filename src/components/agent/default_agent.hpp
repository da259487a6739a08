#pragma once
// The gateway's own agent as the API sees it: conversations and plans in the memory database,
// the model settings taken from the configuration, and the model's API key from the secrets
// store or the provider's environment variable.
#include "components/agent/agent.hpp"
#include "components/agent/sqlite_conversation_store.hpp"
#include "components/agent/sqlite_planner.hpp"
#include "components/config/config.hpp"
#include "components/platform/platform.hpp"
#include "components/secrets/secrets.hpp"

#include <memory>

namespace ostrel::agent {

class DefaultAgent : public Agent {
 public:
  // `secrets` may be null: then only the environment can provide a key.
  DefaultAgent(std::shared_ptr<config::OstrelConfig> config, std::shared_ptr<memory::MemoryDb> db,
               std::shared_ptr<secrets::SecretsStore> secrets,
               std::shared_ptr<const platform::Platform> platform = platform::host_platform());

  // True when the model's provider has a non-empty key in the secrets store, or in its
  // environment variable (that of PROVIDER_ENV_VARS; for another provider, `model.api_key_env`).
  // Asked afresh each time, so a key stored or removed shows at once.
  bool key_configured() const override;
  bool reload_key() override;
  void reload_model() override;
  ConversationStore& conversation() override { return conversation_; }
  Planner& planner() override { return planner_; }

  // The model settings the agent works with: the configuration's as of the last reload_model().
  const config::ModelSection& model() const { return model_; }

 private:
  std::shared_ptr<config::OstrelConfig> config_;
  std::shared_ptr<secrets::SecretsStore> secrets_;
  std::shared_ptr<const platform::Platform> platform_;
  config::ModelSection model_;
  SqliteConversationStore conversation_;
  SqlitePlanner planner_;
};

}  // namespace ostrel::agent
