/*
 * Handles the heartbeat and keep-alive routes over the shared configuration and the live services
 * held in AppState. Every change goes through save_section, which edits one section, saves the
 * whole configuration and restores the section if saving throws. A failed save therefore changes
 * neither the settings in memory nor the running service. Status answers come from the services
 * themselves, or from fixed defaults when a service is absent.
 */
#include "gateway/routes/heartbeat.hpp"

#include "gateway/records.hpp"
#include "base/truth.hpp"

#include <utility>

namespace ostrel::gateway::routes {

namespace {

// Assigns what `change` does to `section` and saves. If saving fails, the section goes back to
// what it was, so the live settings never differ from the file; the failure propagates.
template <class Section, class Change>
void save_section(config::OstrelConfig& config, Section& section, Change change) {
  // Copied before the change so it can be restored; Section must be copyable.
  Section before = section;
  change(section);
  try {
    config.save();
  } catch (...) {
    section = std::move(before);
    // The original exception is rethrown unchanged; callers touch the live service only after this
    // returns.
    throw;
  }
}

json::object keep_alive_answer(const AppState& state) {
  const auto& keep_alive = state.keep_alive;
  // Each absent piece yields false or null rather than an error, so this answer never fails.
  return json::object{
      {"enabled", state.config ? state.config->keep_alive.enabled : false},
      {"active", keep_alive ? keep_alive->active() : false},
      {"platform", keep_alive ? json::value(json::string(keep_alive->system())) : json::value(nullptr)},
  };
}

config::OstrelConfig& require_config_for_heartbeat(const AppState& state) {
  // Reached only after the heartbeat's own presence has been checked.
  if (!state.config) throw std::logic_error("the heartbeat's settings cannot be saved without a configuration");
  return *state.config;
}

}  // namespace

awaitable<Result> get_heartbeat_status(Call&, const AppState& state) {
  // Without a heartbeat the answer is a fixed disabled status, not an error.
  if (!state.heartbeat) co_return json::object{{"enabled", false}, {"running", false}};
  co_return json::value_from(state.heartbeat->status());
}

awaitable<Result> update_heartbeat(Call& call, const AppState& state) {
  if (!state.heartbeat || !state.config) throw HttpError(500, "Heartbeat not initialized");
  const auto& body = call.body<HeartbeatUpdate>();
  auto& heartbeat = *state.heartbeat;
  auto& config = *state.config;
  // An empty quiet-hours bound clears it.
  auto bound = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  save_section(config, config.heartbeat, [&](config::HeartbeatSection& settings) {
    if (body.enabled) settings.enabled = *body.enabled;
    if (body.interval_seconds) settings.interval_seconds = static_cast<int>(*body.interval_seconds);
    if (body.quiet_hours_start) settings.quiet_hours_start = bound(*body.quiet_hours_start);
    if (body.quiet_hours_end) settings.quiet_hours_end = bound(*body.quiet_hours_end);
    if (body.max_consecutive) settings.max_consecutive = static_cast<int>(*body.max_consecutive);
    if (body.prompt) settings.prompt = *body.prompt;
    if (body.blocked_ops) settings.blocked_ops = *body.blocked_ops;
  });
  // The live loop takes the saved settings first, then is started or stopped only when its running
  // state differs, so repeating a PUT does not restart it.
  heartbeat.update_config(config.heartbeat);
  if (config.heartbeat.enabled && !heartbeat.running()) heartbeat.start();
  else if (!config.heartbeat.enabled && heartbeat.running()) heartbeat.stop();
  co_return json::value_from(heartbeat.status());
}

awaitable<Result> start_heartbeat(Call&, const AppState& state) {
  if (!state.heartbeat) throw HttpError(500, "Heartbeat not initialized");
  auto& config = require_config_for_heartbeat(state);
  // start is called even when the loop is already running.
  save_section(config, config.heartbeat, [](config::HeartbeatSection& settings) { settings.enabled = true; });
  state.heartbeat->update_config(config.heartbeat);
  state.heartbeat->start();
  co_return json::value_from(state.heartbeat->status());
}

awaitable<Result> stop_heartbeat(Call&, const AppState& state) {
  if (!state.heartbeat) throw HttpError(500, "Heartbeat not initialized");
  auto& config = require_config_for_heartbeat(state);
  save_section(config, config.heartbeat, [](config::HeartbeatSection& settings) { settings.enabled = false; });
  // Unlike start_heartbeat, the live heartbeat is not given the saved settings here.
  state.heartbeat->stop();
  co_return json::value_from(state.heartbeat->status());
}

awaitable<Result> get_keep_alive_status(Call&, const AppState& state) { co_return keep_alive_answer(state); }

awaitable<Result> toggle_keep_alive(Call& call, const AppState& state) {
  if (!state.config || !state.keep_alive) throw HttpError(500, "Keep-alive not initialized");
  // The setting is a truth value: whatever the body sends is stored as the truth it stands for.
  const json::value* sent = call.json_body().if_contains("enabled");
  // A missing "enabled" counts as false, so a body without it switches keep-alive off.
  const bool enabled = sent != nullptr && base::truthy(*sent);
  save_section(*state.config, state.config->keep_alive,
               [enabled](config::KeepAliveSection& settings) { settings.enabled = enabled; });
  if (enabled) state.keep_alive->enable();
  else state.keep_alive->disable();
  co_return keep_alive_answer(state);
}

}  // namespace ostrel::gateway::routes
