#include "gateway/routes/status.hpp"

#include "http/json_record.hpp"
#include "version.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::gateway::routes {

namespace {

// The gateway status. Its parts are the services' own typed records, written straight to text:
// every open tab polls this answer, and no tree of JSON values is built for it.
struct StatusAnswer {
  std::string version;
  std::string status;
  bool key_configured = false;
  bool onboarding_completed = false;
  std::optional<guardrails::GuardrailsStatus> guardrails;
  std::vector<std::string> tools;
  std::optional<heartbeat::HeartbeatStatus> heartbeat;
  bool planner_enabled = false;
  std::optional<workers::WorkerPoolStats> worker_pool;
  std::optional<scheduler::SchedulerStats> scheduler;
  std::optional<models::RoutingConfig> model_routing;
};
BOOST_DESCRIBE_STRUCT(StatusAnswer, (),
                      (version, status, key_configured, onboarding_completed, guardrails, tools, heartbeat,
                       planner_enabled, worker_pool, scheduler, model_routing))

// The service's record when the service is present; absent (null) otherwise.
template <class Service, class Read>
auto part(const std::shared_ptr<Service>& service, Read read) -> std::optional<decltype(read(*service))> {
  if (!service) return std::nullopt;
  return read(*service);
}

}  // namespace

awaitable<Result> get_status(Call&, const AppState& state) {
  const auto& s = state;
  StatusAnswer answer{
      .version = std::string(kVersion) + kBuildTag,
      .status = "running",
      .key_configured = s.agent ? s.agent->key_configured() : false,
      .onboarding_completed = s.config ? s.config->onboarding_completed : false,
      .guardrails = part(s.guardrails, [](auto& g) { return g.get_status(); }),
      .tools = s.tool_registry ? s.tool_registry->list_tools() : std::vector<std::string>{},
      .heartbeat = part(s.heartbeat, [](auto& h) { return h.status(); }),
      .planner_enabled = s.config ? s.config->planner.enabled : false,
      .worker_pool = part(s.worker_pool, [](auto& w) { return w.stats(); }),
      .scheduler = part(s.scheduler, [](auto& c) { return c.stats(); }),
      .model_routing = part(s.model_router, [](auto& m) { return m.config(); }),
  };
  co_return http::JsonText{http::json_record_text(answer)};
}

}  // namespace ostrel::gateway::routes
