#include "gateway/routes/status.hpp"

#include "version.hpp"

namespace ostrel::gateway::routes {

awaitable<Result> get_status(Call& call, const AppState& state) {
  const auto& s = state;
  // Every part is built in the call's arena: polled by every open tab, the answer costs one
  // allocation instead of one per key.
  const json::storage_ptr& sp = call.storage();
  json::string version(kVersion, sp);
  version.append(kBuildTag);
  json::object status(
      {{"version", std::move(version)},
       {"status", "running"},
       {"key_configured", s.agent ? s.agent->key_configured() : false},
       {"onboarding_completed", s.config ? s.config->onboarding_completed : false},
       {"guardrails", s.guardrails ? s.guardrails->get_status(sp) : json::value(nullptr)},
       {"tools", s.tool_registry ? s.tool_registry->list_tools(sp) : json::value(json::array(sp))},
       {"heartbeat", s.heartbeat ? s.heartbeat->status(sp) : json::value(nullptr)},
       {"planner_enabled", s.config ? s.config->planner.enabled : false},
       {"worker_pool", s.worker_pool ? json::value(s.worker_pool->stats(sp)) : json::value(nullptr)},
       {"scheduler", s.scheduler ? s.scheduler->stats(sp) : json::value(nullptr)},
       {"model_routing", s.model_router ? json::value(s.model_router->config().to_dict(sp)) : json::value(nullptr)}},
      sp);
  co_return json::value(std::move(status));
}

}  // namespace ostrel::gateway::routes
