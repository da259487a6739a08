#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/connectors/connector_store.hpp"
#include "components/connectors/default_connector_manager.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/memory/sqlite_memory_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <exception>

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

  // Connectors keep their settings under $HOME/.ostrel/connectors. The agent has no chat entry
  // point yet, so the bridges tell the user that the agent is not running.
  auto connectors = connectors::build_connectors({.loop = context.loop,
                                                  .pool = context.blocking,
                                                  .platform = context.platform,
                                                  .dir = connectors::ConnectorStore::default_dir(context.platform->home()),
                                                  .responder = nullptr});
  state->connector_manager = connectors.manager;
  state->bridges = connectors.bridges;
  boost::asio::co_spawn(context.loop, connectors::start_auto_start_connectors(*connectors.manager, *connectors.bridges),
                        [manager = connectors.manager, bridges = connectors.bridges](std::exception_ptr e) {
                          if (!e) return;
                          try {
                            std::rethrow_exception(e);
                          } catch (const std::exception& ex) {
                            spdlog::error("connectors: starting at launch failed: {}", ex.what());
                          }
                        });
  return state;
}

}  // namespace ostrel::gateway
