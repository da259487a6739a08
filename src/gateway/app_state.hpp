#pragma once
// The application state: one nullable pointer per running service. A service is present when
// its pointer is set. Handlers read the state afresh on every request and never change it.
#include "components/agent/agent.hpp"
#include "components/browser/browser_detect.hpp"
#include "components/config/config.hpp"
#include "components/connectors/connector.hpp"
#include "components/guardrails/guardrails.hpp"
#include "components/heartbeat/heartbeat.hpp"
#include "components/keep_alive/keep_alive.hpp"
#include "components/memory/memory.hpp"
#include "components/models/model_router.hpp"
#include "components/pc/computer_use.hpp"
#include "components/pc/context_engine.hpp"
#include "components/pc/keyboard.hpp"
#include "components/pc/pc_tool.hpp"
#include "components/platform/platform.hpp"
#include "components/scheduler/scheduler.hpp"
#include "components/secrets/secrets.hpp"
#include "components/skills/skill_components.hpp"
#include "components/tools/tool_registry.hpp"
#include "components/workers/worker_pool.hpp"
#include "gateway/live_update_sender.hpp"
#include "update/updater.hpp"

#include <functional>
#include <memory>

namespace ostrel::gateway {

struct AppState {
  std::shared_ptr<agent::Agent> agent;
  std::shared_ptr<config::OstrelConfig> config;
  std::shared_ptr<guardrails::Guardrails> guardrails;
  std::shared_ptr<heartbeat::Heartbeat> heartbeat;
  std::shared_ptr<keep_alive::KeepAlive> keep_alive;
  std::shared_ptr<memory::MemoryStore> memory;
  std::shared_ptr<models::ModelRouter> model_router;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  std::shared_ptr<secrets::SecretsStore> secrets;
  std::shared_ptr<tools::ToolRegistry> tool_registry;
  std::shared_ptr<workers::WorkerPool> worker_pool;

  // Desktop control. "cu_agent": the computer-use agent, null when the gateway has none.
  std::shared_ptr<pc::ComputerUseAgent> cu_agent;
  // Desktop components the desktop routes reach directly: the context engine with its action log,
  // the desktop-control tool as the tool registry holds it (null when it is not registered: no
  // display), the keyboard shortcuts of this platform and the installed browsers.
  std::shared_ptr<pc::ContextEngine> context_engine;
  std::shared_ptr<pc::PcTool> pc_tool;
  std::shared_ptr<pc::KeyboardController> keyboard;
  std::shared_ptr<browser::BrowserDetection> browsers;
  // Not a service of the state table: this installation's self-update (check, installer, restart).
  std::shared_ptr<update::Updater> updater;
  std::shared_ptr<connectors::ConnectorManager> connector_manager;
  // Not a service of the state table: the one two-way bridge of each messaging service, reached
  // by name like the services' own accessors. Null bridges are not listening.
  std::shared_ptr<connectors::Bridges> bridges;

  // Not a service of the state table: the gateway-wide live-update channel to the connected
  // user interfaces (the WebSocket hub at /ws), reached by handlers that announce a change.
  // Null when nothing listens; a broadcast is then simply not sent.
  std::shared_ptr<LiveUpdateSender> live_updates;

  // Not a service of the state table: the skill components (skills folder, registry, creator),
  // reached directly by the skill routes. Null when they cannot be had; the skill routes then
  // fail as they do when the creator fails.
  std::shared_ptr<skills::SkillComponents> skills;
  // Not a service either: the facts of the machine the gateway runs on (operating system, search
  // path), asked by the handlers whose answers depend on the platform. Never null.
  std::shared_ptr<const platform::Platform> platform = platform::host_platform();
};

// Returns the current application state; called once per request.
using StateProvider = std::function<std::shared_ptr<const AppState>()>;

}  // namespace ostrel::gateway
