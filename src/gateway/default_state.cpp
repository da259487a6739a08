#include "gateway/default_state.hpp"

#include "components/agent/default_agent.hpp"
#include "components/browser/browser_detect.hpp"
#include "components/guardrails/default_guardrails.hpp"
#include "components/heartbeat/default_heartbeat.hpp"
#include "components/keep_alive/system_keep_alive.hpp"
#include "components/memory/sqlite_memory_store.hpp"
#include "components/pc/keyboard.hpp"
#include "components/pc/pc_tool.hpp"
#include "components/pc/x11_context_engine.hpp"

namespace ostrel::gateway {

std::shared_ptr<AppState> build_default_state(const ServiceContext& context) {
  auto state = std::make_shared<AppState>();
  state->platform = context.platform;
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

  // The heartbeat and keep-alive run from launch when their settings say so. No agent side is
  // connected to run beats yet: each beat is recorded as skipped, with the reason.
  state->heartbeat = std::make_shared<heartbeat::DefaultHeartbeat>(
      context.loop, heartbeat::system_clock_on(context.loop), state->config->heartbeat, nullptr);
  if (state->config->heartbeat.enabled) state->heartbeat->start();
  state->keep_alive = std::make_shared<keep_alive::SystemKeepAlive>(context.loop, context.platform);
  if (state->config->keep_alive.enabled) state->keep_alive->enable();
  return state;
}

}  // namespace ostrel::gateway
