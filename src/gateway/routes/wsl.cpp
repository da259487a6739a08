#include "gateway/routes/wsl.hpp"

#include "gateway/routes/wsl_setup_guide.hpp"
#include "base/truth.hpp"

namespace ostrel::gateway::routes {

namespace {

// WSL counts as installed when the gateway runs on Windows and a launcher ("wsl", else
// "wsl.exe") is on the search path. Nothing is run; elsewhere nothing is looked up.
bool wsl_installed(const platform::Platform& platform) {
  if (platform.system() != "Windows") return false;
  return platform.which("wsl") || platform.which("wsl.exe");
}

config::OstrelConfig& require_config(const AppState& state) {
  if (!state.config) throw HttpError(500, "Config not loaded");
  return *state.config;
}

}  // namespace

awaitable<Result> get_wsl_status(Call&, const AppState& state) {
  const auto& platform = *state.platform;
  const bool is_windows = platform.system() == "Windows";
  const bool installed = wsl_installed(platform);
  const auto& config = state.config;
  co_return json::object{
      {"platform", platform.system()},
      {"is_windows", is_windows},
      {"wsl_installed", installed},
      {"enabled", config ? config->wsl.enabled : false},
      {"setup_completed", config ? config->wsl.setup_completed : false},
      {"preferred_distro", config ? config->wsl.preferred_distro : std::string("Ubuntu")},
  };
}

awaitable<Result> enable_wsl(Call& call, const AppState& state) {
  auto& config = require_config(state);
  // The setting is a truth value: whatever the body sends is stored as the truth it stands for.
  const json::value* sent = call.json_body().if_contains("enabled");
  const bool enabled = sent != nullptr && base::truthy(*sent);
  config.update(json::object{{"wsl", json::object{{"enabled", enabled}}}});
  co_return json::object{{"message", std::string("WSL ") + (enabled ? "enabled" : "disabled")}};
}

awaitable<Result> mark_wsl_setup_complete(Call&, const AppState& state) {
  require_config(state).update(json::object{{"wsl", json::object{{"setup_completed", true}, {"enabled", true}}}});
  co_return json::object{{"message", "WSL setup completed"}};
}

awaitable<Result> get_wsl_setup_guide(Call&, const AppState& state) {
  const auto& platform = *state.platform;
  if (platform.system() != "Windows") co_return wsl_guide_not_needed();
  co_return wsl_setup_guide(wsl_installed(platform));
}

}  // namespace ostrel::gateway::routes
