// Answers of the configuration, onboarding, provider key, heartbeat and keep-alive routes.
#include "gateway/answer_schemas/answers.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

namespace {

// A settings section: its known fields, plus whatever else the user's file holds there, which
// is kept as it is.
object section(std::string_view name, std::initializer_list<Key> keys) {
  // This builds the named record first and then opens it, so the known keys keep their types.
  object out = record(name, keys);
  // Setting additionalProperties to true admits extra keys of any type. By contrast, plan_step in
  // oversight.cpp admits only string values for its extra keys.
  out["additionalProperties"] = true;
  return out;
}

// This is the heartbeat answer while the heartbeat is off: just two flags. heartbeat() accepts
// either this or the full status.
object heartbeat_off() { return record("HeartbeatOff", {{"enabled", boolean()}, {"running", boolean()}}); }

// platform may be null and is described as the operating system.
object keep_alive() {
  return record("KeepAliveStatus", {{"enabled", boolean()},
                                    {"active", boolean()},
                                    {"platform", with_description(nullable(text()), "operating system; null without a keep-alive service")}});
}

}  // namespace

// This stays outside the anonymous namespace because oversight.cpp's status answer calls it. The
// last result's status takes one of four values, and response (any value), reason and error may
// each be left out.
object heartbeat_status() {
  object result = record("HeartbeatResult", {{"status", text_enum({"running", "completed", "failed", "skipped"})},
                                             optional("response", any_value()),
                                             optional("reason", text()),
                                             optional("error", text())});
  // The quiet hours may each be null and otherwise hold HH:MM text. last_beat and next_beat are
  // untyped text without the ISO description, and last_result is null when there is none.
  return record("HeartbeatStatus", {{"enabled", boolean()},
                                    {"running", boolean()},
                                    {"interval_seconds", integer()},
                                    {"quiet_hours_start", nullable(with_description(text(), "HH:MM"))},
                                    {"quiet_hours_end", nullable(with_description(text(), "HH:MM"))},
                                    {"max_consecutive", integer()},
                                    {"beats", integer()},
                                    {"consecutive", integer()},
                                    {"paused", boolean()},
                                    {"last_beat", nullable(text())},
                                    {"next_beat", nullable(text())},
                                    {"last_result", nullable(std::move(result))}});
}

object key_status() {
  // The stored-key form maps names to booleans. The unavailable form has an empty providers
  // object, a constant false flag and no current_provider.
  return one_of({record("KeyStatus",
                        {{"providers", with_description(map_of(boolean()), "provider name: whether a key is stored")},
                         {"current_provider", text()},
                         {"current_provider_configured", boolean()}}),
                 // No secrets store is running: no provider has a key.
                 record("KeyStoreUnavailable", {{"providers", fields({})}, {"current_provider_configured", constant(false)}})});
}

object key_saved() { return message({{"key_configured", boolean()}}); }

object configuration() {
  // This repeats oversight.cpp's ToolOverride shape inline, because that helper is private to
  // oversight.cpp.
  object overrides = map_of(record("ToolOverride", {{"enabled", boolean()}, {"require_approval", boolean()}}));
  // Each section is opened through section(), so unknown keys inside a section pass.
  // guardrails.tier is free text here, while the guardrails answers use the three-value enum.
  object out = record(
      "Configuration",
      {{"onboarding_completed", boolean()},
       {"model", section("ModelSettings", {{"provider", text()}, {"name", text()}, {"api_key_env", text()}})},
       {"planner", section("PlannerSettings", {{"enabled", boolean()}})},
       {"guardrails", section("GuardrailSettings",
                              {{"tier", text()}, {"tool_overrides", std::move(overrides)}, {"audit_enabled", boolean()}})},
       {"memory", section("MemorySettings", {{"conversation_auto_delete_days", integer()}})},
       {"workers", section("WorkerSettings", {{"max_concurrent_workers", integer()}, {"max_tool_rounds", integer()}})},
       {"model_routing", section("ModelRoutingConfigSettings", {{"cost_conscious", boolean()},
                                                                {"default_worker_model", text()},
                                                                {"default_scheduler_model", text()},
                                                                {"enabled_models", list_of(text())}})},
       {"heartbeat", section("HeartbeatSettings", {{"enabled", boolean()},
                                                   {"interval_seconds", integer()},
                                                   {"quiet_hours_start", nullable(text())},
                                                   {"quiet_hours_end", nullable(text())},
                                                   {"max_consecutive", integer()},
                                                   {"prompt", text()},
                                                   {"blocked_ops", list_of(text())}})},
       {"keep_alive", section("KeepAliveSettings", {{"enabled", boolean()}})},
       {"wsl", section("WslSettings", {{"enabled", boolean()}, {"setup_completed", boolean()}, {"preferred_distro", text()}})},
       {"updates", section("UpdateSettings", {{"dismissed_version", text()}})},
       {"cloud_sync", section("CloudSyncSettings", {{"workspace_dir", text()}})}});
  // The top level is opened as well, so unknown sections pass alongside the listed ones.
  out["additionalProperties"] = true;  // other settings of the file are kept as they are
  return out;
}

// The answer is either the full heartbeat status or the two-flag off form.
object heartbeat() { return any_of({heartbeat_status(), heartbeat_off()}); }
object keep_alive_status() { return keep_alive(); }

}  // namespace ostrel::gateway::answers
