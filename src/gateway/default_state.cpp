#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/memory/sqlite_memory_store.hpp"
#include "components/secrets/file_secrets_store.hpp"

namespace ostrel::gateway {

std::shared_ptr<AppState> build_default_state(const ServiceContext& context) {
  auto state = std::make_shared<AppState>();
  state->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());

  // The tier is kept in the configuration; the audit log in its own database.
  auto audit = std::make_shared<guardrails::SqliteAuditLog>(guardrails::SqliteAuditLog::default_path());
  state->guardrails = std::make_shared<guardrails::DefaultGuardrails>(state->config, std::move(audit));

  // Provider API keys, in their own private file.
  state->secrets = std::make_shared<secrets::FileSecretsStore>();

  // The memory store, the agent's conversation store and its planner share one database; the
  // agent's model key comes from the secrets store or the environment.
  auto memory_db = std::make_shared<memory::MemoryDb>(memory::MemoryDb::default_path());
  state->memory = std::make_shared<memory::SqliteMemoryStore>(memory_db);
  state->agent = std::make_shared<agent::DefaultAgent>(state->config, memory_db, state->secrets, context.platform);
  return state;
}

}  // namespace ostrel::gateway
