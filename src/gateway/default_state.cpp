#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/browser/browser_detect.hpp"
#include "components/connectors/connector_store.hpp"
#include "components/connectors/default_connector_manager.hpp"
#include "components/files/leftover_temporaries.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/heartbeat/default_heartbeat.hpp"
#include "components/keep_alive/system_keep_alive.hpp"
#include "components/memory/sqlite_memory_store.hpp"
#include "components/pc/keyboard.hpp"
#include "components/pc/pc_tool.hpp"
#include "components/pc/x11_context_engine.hpp"
#include "components/models/catalogue_model_router.hpp"
#include "components/scheduler/sqlite_scheduler.hpp"
#include "components/workers/default_worker_pool.hpp"
#include "components/tools/default_tool_registry.hpp"
#include "components/secrets/file_secrets_store.hpp"
#include "components/skills/default_skill_components.hpp"
#include "components/skills/skill_files.hpp"
#include "components/tools/custom_tool_store.hpp"
#include "gateway/routes/log.hpp"
#include "update/restart.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <set>

namespace ostrel::gateway {

namespace {

// Scheduled jobs run the tools of the registry; a job whose tool is gone records a failed run.
class RegistryToolRunner : public scheduler::ToolRunner {
 public:
  explicit RegistryToolRunner(std::shared_ptr<tools::ToolRegistry> registry) : registry_(std::move(registry)) {}

  boost::asio::awaitable<std::optional<boost::json::value>> run_tool(std::string name,
                                                                    boost::json::object arguments) override {
    auto tool = registry_->get(name);
    if (!tool) co_return std::nullopt;
    co_return co_await tool->run(std::move(arguments));
  }

  // The result's text as the tool wrote it: a script's 12345678901234567890123 stays that number.
  boost::asio::awaitable<std::optional<std::string>> run_tool_output(std::string name,
                                                                    boost::json::object arguments) override {
    auto tool = registry_->get(name);
    if (!tool) co_return std::nullopt;
    const tools::ToolResult result = co_await tool->run_with_text(std::move(arguments));
    co_return result.output();
  }

 private:
  std::shared_ptr<tools::ToolRegistry> registry_;
};

// Removes what saves cut short (kill -9, a power cut) left in the folders the gateway's stores
// write in: temporary files that may hold settings or keys since changed or deleted.
void remove_leftover_temporaries(const std::filesystem::path& home) {
  files::remove_leftover_temporaries(config::OstrelConfig::default_path().parent_path());  // settings, keys, token
  files::remove_leftover_temporaries(connectors::ConnectorStore::default_dir(home), 1);    // and custom/
  files::remove_leftover_temporaries(skills::skills_dir_in(home));
  files::remove_leftover_temporaries(tools::custom_tools_folder(), 1);  // one folder per tool
}

models::RoutingConfig routing_config(const config::ModelRoutingSection& section) {
  return {section.cost_conscious, section.default_worker_model, section.default_scheduler_model, section.enabled_models};
}

}  // namespace

std::shared_ptr<AppState> build_default_state(const ServiceContext& context) {
  // Before any store reads or writes its folder.
  remove_leftover_temporaries(context.platform->home());
  auto state = std::make_shared<AppState>();
  state->platform = context.platform;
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

  // Desktop control: the context is read from the display by a child process; the desktop-control tool
  // exists only where there is a display to control. No computer-use agent is built in.
  state->context_engine = std::make_shared<pc::X11ContextEngine>(context.platform);
  if (pc::display_available(*context.platform)) state->pc_tool = std::make_shared<pc::DesktopPcTool>();
  state->keyboard = std::make_shared<pc::PlatformKeyboardController>(context.platform);
  state->browsers = std::make_shared<browser::InstalledBrowsers>(context.platform);
  // Tools and execution: the tools the agent may call (the built-in ones and the stored custom
  // tools share one subprocess manager, which runs custom tools with the gateway's own
  // interpreter), background workers, scheduled jobs, model routing.
  auto subprocesses = std::make_shared<tools::SubprocessManager>(context.python);
  auto registry = tools::build_tool_registry(subprocesses, context.platform);
  state->tool_registry = registry;
  state->worker_pool =
      std::make_shared<workers::DefaultWorkerPool>(context.loop, state->config->workers.max_concurrent_workers);
  auto scheduler = std::make_shared<scheduler::SqliteScheduler>(scheduler::SqliteScheduler::default_path(), context.loop,
                                                                std::make_shared<RegistryToolRunner>(registry));
  scheduler->start();
  state->scheduler = std::move(scheduler);
  // A provider's models can be used when it has a key: saved in the secrets store or set in its
  // environment variable. The store is asked once per listing.
  auto keyed_providers = [secrets = state->secrets, platform = context.platform] {
    std::set<std::string> keyed;
    for (const auto& [provider, stored] : secrets->key_status())
      if (stored.is_bool() && stored.get_bool()) keyed.emplace(provider.data(), provider.size());
    for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS)
      if (auto value = platform->getenv(variable); value && !value->empty()) keyed.emplace(provider);
    return keyed;
  };
  state->model_router =
      std::make_shared<models::CatalogueModelRouter>(routing_config(state->config->model_routing), keyed_providers);

  // Built-in skills compiled in; the user's skills and the improvement log under $HOME/.ostrel/skills.
  state->skills = std::make_shared<skills::DefaultSkillComponents>(context.platform);

  // The heartbeat and keep-alive run from launch when their settings say so. No agent side is
  // connected to run beats yet: each beat is recorded as skipped, with the reason.
  state->heartbeat = std::make_shared<heartbeat::DefaultHeartbeat>(
      context.loop, heartbeat::system_clock_on(context.loop), state->config->heartbeat, nullptr);
  if (state->config->heartbeat.enabled) state->heartbeat->start();
  state->keep_alive = std::make_shared<keep_alive::SystemKeepAlive>(context.loop, context.platform);
  if (state->config->keep_alive.enabled) state->keep_alive->enable();

  // Self-update of this installation; a successful update restarts the process in place.
  if (context.installation) {
    const update::Installation& installation = *context.installation;
    auto loop = context.loop;
    state->updater = std::make_shared<update::Updater>(installation, context.blocking, context.platform,
                                                       [loop, installation](std::function<void()> failed) {
                                                         update::schedule_restart(loop, installation, routes::routes_log(),
                                                                                  std::move(failed));
                                                       });
  }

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
