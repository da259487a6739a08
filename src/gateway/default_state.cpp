#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/memory/sqlite_memory_store.hpp"
#include "gateway/routes/routes_log.hpp"
#include "update/restart.hpp"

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

  // Self-update of this installation; a successful update restarts the process in place.
  if (context.installation) {
    const update::Installation& installation = *context.installation;
    auto loop = context.loop;
    state->updater = std::make_shared<update::Updater>(installation, context.blocking, context.platform,
                                                       [loop, installation] {
                                                         update::schedule_restart(loop, installation, routes::routes_log());
                                                       });
  }
  return state;
}

}  // namespace ostrel::gateway
