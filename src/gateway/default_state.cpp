#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/memory/sqlite_memory_store.hpp"
#include "components/tools/default_tool_registry.hpp"

namespace ostrel::gateway {

std::shared_ptr<AppState> build_default_state(const ServiceContext& context) {
  auto state = std::make_shared<AppState>();
  state->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());

  // The tier is kept in the configuration; the audit log in its own database.
  auto audit = std::make_shared<guardrails::SqliteAuditLog>(guardrails::SqliteAuditLog::default_path());
  state->guardrails = std::make_shared<guardrails::DefaultGuardrails>(state->config, std::move(audit));

  // The memory store, the agent's conversation store and its planner share one database.
  auto memory_db = std::make_shared<memory::MemoryDb>(memory::MemoryDb::default_path());
  state->memory = std::make_shared<memory::SqliteMemoryStore>(memory_db);
  state->agent = std::make_shared<agent::DefaultAgent>(state->config, memory_db);

  // The built-in tools and the stored custom tools share one subprocess manager, which runs
  // custom tools with the gateway's own interpreter.
  auto subprocesses = std::make_shared<tools::SubprocessManager>(context.python);
  state->tool_registry = tools::build_tool_registry(subprocesses, context.platform);
  return state;
}

}  // namespace ostrel::gateway
