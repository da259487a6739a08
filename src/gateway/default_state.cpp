#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/browser/browser_detect.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/memory/sqlite_memory_store.hpp"
#include "components/pc/keyboard.hpp"
#include "components/pc/pc_tool.hpp"
#include "components/pc/x11_context_engine.hpp"
#include "components/models/catalogue_model_router.hpp"
#include "components/scheduler/sqlite_scheduler.hpp"
#include "components/workers/default_worker_pool.hpp"

namespace ostrel::gateway {

namespace {

// The scheduler's tools until the tool registry runs them: every job's run is recorded as
// failed with "Tool '<name>' is not available", never as a success.
struct NoTools : scheduler::ToolRunner {
  boost::asio::awaitable<std::optional<boost::json::value>> run_tool(std::string, boost::json::object) override {
    co_return std::nullopt;
  }
};

models::RoutingConfig routing_config(const config::ModelRoutingSection& section) {
  return {section.cost_conscious, section.default_worker_model, section.default_scheduler_model, section.enabled_models};
}

}  // namespace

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

  // Desktop control: the context is read from the display off the loop; the desktop-control tool
  // exists only where there is a display to control. No computer-use agent is built in.
  state->context_engine = std::make_shared<pc::X11ContextEngine>(context.blocking, context.platform);
  if (pc::display_available(*context.platform)) state->pc_tool = std::make_shared<pc::DesktopPcTool>();
  state->keyboard = std::make_shared<pc::PlatformKeyboardController>(context.platform);
  state->browsers = std::make_shared<browser::InstalledBrowsers>(context.platform);
  // Tools and execution: background workers, scheduled jobs, model routing.
  state->worker_pool =
      std::make_shared<workers::DefaultWorkerPool>(context.loop, state->config->workers.max_concurrent_workers);
  auto scheduler = std::make_shared<scheduler::SqliteScheduler>(scheduler::SqliteScheduler::default_path(), context.loop,
                                                                std::make_shared<NoTools>());
  scheduler->start();
  state->scheduler = std::move(scheduler);
  // A provider can be used when its key variable is set (the secrets store exports saved keys there).
  auto has_key = [platform = context.platform](const std::string& provider) {
    auto variable = config::provider_env_var(provider);
    auto value = variable ? platform->getenv(*variable) : std::nullopt;
    return value && !value->empty();
  };
  state->model_router =
      std::make_shared<models::CatalogueModelRouter>(routing_config(state->config->model_routing), has_key);
  return state;
}

}  // namespace ostrel::gateway
