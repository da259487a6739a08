/*
 * Serves the update routes by passing the shared updater to the update module's check and install
 * calls, and stores a dismissed version in the config. Each route that needs the updater gets it
 * through one guard, which turns a missing updater into a 500.
 */
#include "gateway/routes/updates.hpp"

#include "gateway/records.hpp"
#include "update/check.hpp"
#include "update/installer.hpp"

#include <optional>
#include <string>

namespace ostrel::gateway::routes {

namespace {

update::Updater& require_updater(const AppState& state) {
  if (!state.updater) throw HttpError(500, "Updater not initialized");
  return *state.updater;
}

}  // namespace

awaitable<Result> check_for_update(Call&, const AppState& state) {
  auto& updater = require_updater(state);
  std::optional<std::string> dismissed;
  // Without a loaded config, the check runs with no dismissed version.
  if (state.config) dismissed = state.config->updates.dismissed_version;
  co_return co_await update::check_for_update(updater, std::move(dismissed));
}

awaitable<Result> dismiss_update(Call& call, const AppState& state) {
  if (!state.config) throw HttpError(500, "Config not loaded");
  const std::string& version = call.body<UpdateDismissal>().version;
  state.config->update(json::object{{"updates", json::object{{"dismissed_version", version}}}});
  co_return json::object{{"message", "Dismissed update v" + version}};
}

awaitable<Result> apply_update(Call&, const AppState& state) {
  co_return co_await update::apply_update(require_updater(state));
}

}  // namespace ostrel::gateway::routes
