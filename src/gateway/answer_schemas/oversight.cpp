// Answers of the status, guardrail, approval, audit, conversation, memory and plan routes.
#include "gateway/answer_schemas/answers.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

namespace {

// The guardrails status, the tier list, tier_set and pending approvals all use these three tier
// values. The audit entry's tier, by contrast, is plain text.
object tier_value() { return text_enum({"supervised", "balanced", "autonomous"}); }
// This is a file-local copy of the same helper in execution.cpp; the anonymous namespace keeps the
// two from clashing.
object timestamp() { return with_description(text(), "UTC time, ISO 8601"); }

// This appears only nested, and nullable, inside the gateway status.
object guardrails_status() {
  return record("GuardrailsStatus", {{"tier", tier_value()},
                                     {"tier_label", text()},
                                     {"pending_approvals", integer()},
                                     {"audit_enabled", boolean()}});
}

object tier_info() {
  return record("TierInfo", {{"value", tier_value()}, {"label", text()}, {"description", text()}});
}

// settings.cpp writes a record of the same name with the same two booleans inline, because this
// helper is private to this file. The two have to be kept alike.
object tool_override() { return record("ToolOverride", {{"enabled", boolean()}, {"require_approval", boolean()}}); }

object conversation() {
  // A conversation's id is text, while the ids of facts, goals, messages and checkpoints are
  // integers.
  return record("Conversation", {{"id", text()},
                                 {"title", text()},
                                 {"created_at", timestamp()},
                                 {"updated_at", timestamp()},
                                 {"message_count", integer()}});
}

object fact() {
  return record("Fact", {{"id", integer()},
                         {"category", text()},
                         {"content", text()},
                         {"conversation_id", nullable(text())},
                         {"created_at", timestamp()}});
}

object goal() {
  return record("Goal", {{"id", integer()},
                         {"description", text()},
                         {"conversation_id", nullable(text())},
                         {"active", boolean()},
                         {"created_at", timestamp()},
                         {"updated_at", timestamp()}});
}

object plan_step() {
  // Besides its index, status and result, a step keeps the text fields it was created with
  // ("description" and any others).
  object step = record("PlanStep", {{"index", integer()}, {"status", text()}, {"result", nullable(text())}});
  // Setting additionalProperties to a text schema lets a step carry extra keys, but only with
  // string values. For example, {"index":0,"status":"done","result":null,"description":"open
  // file"} passes, while an extra key holding a number fails.
  step["additionalProperties"] = text();
  return step;
}

}  // namespace

object status() {
  // status admits only "running". guardrails, heartbeat, worker_pool, scheduler and model_routing
  // may each be null, and their shapes come from oversight.cpp, settings.cpp and execution.cpp.
  return record("GatewayStatus",
                {{"version", text()},
                 {"status", text_enum({"running"})},
                 {"key_configured", boolean()},
                 {"onboarding_completed", boolean()},
                 {"guardrails", nullable(guardrails_status())},
                 {"tools", with_description(list_of(text()), "names of the registered tools")},
                 {"heartbeat", nullable(heartbeat_status())},
                 {"planner_enabled", boolean()},
                 {"worker_pool", nullable(worker_pool_stats())},
                 {"scheduler", nullable(scheduler_stats())},
                 {"model_routing", nullable(model_routing_settings())}});
}

object guardrails() {
  // overrides maps each key to a ToolOverride of two booleans, and current_tier uses the
  // three-value tier enum.
  return record("GuardrailsSettings", {{"current_tier", tier_value()},
                                       {"tier_info", list_of(tier_info())},
                                       {"overrides", map_of(tool_override())},
                                       {"audit_enabled", boolean()}});
}

// Both of these confirmations are the shared message shape plus one field.
object tier_set() { return message({{"tier", tier_value()}}); }
object override_set() { return message({{"tool_name", text()}}); }

object pending_approvals() {
  // The answer is a bare array. Each waiting approval carries the call's arguments as an open
  // object and its tier as one of the three tier values.
  return list_of(record("PendingApproval", {{"id", text()},
                                            {"tool_name", text()},
                                            {"arguments", open_object("the arguments of the tool call that waits")},
                                            {"reason", text()},
                                            {"tier", tier_value()},
                                            {"created_at", timestamp()}}));
}

object approval_resolved() { return fields({{"resolved", boolean()}, {"approved", boolean()}}); }

object audit_page() {
  // Unlike elsewhere, tier here is free text and details is an open object.
  object entry = record("AuditEntry", {{"id", integer()},
                                       {"timestamp", timestamp()},
                                       {"action", text()},
                                       {"tool_name", text()},
                                       {"decision", text()},
                                       {"tier", text()},
                                       {"details", open_object("what the guardrails noted about the action")}});
  // total sits beside the entries of one page.
  return record("AuditPage", {{"entries", list_of(std::move(entry))}, {"total", integer()}});
}

object conversations() { return list_of(conversation()); }
object conversation_renamed() { return message({{"title", text()}}); }

object messages() {
  // The answer is a bare array of messages, each tied to its conversation by a text id.
  return list_of(record("Message", {{"id", integer()},
                                    {"conversation_id", text()},
                                    {"role", text()},
                                    {"content", text()},
                                    {"created_at", timestamp()}}));
}

object cleanup_result() {
  // The three forms all carry "deleted". They differ in what comes with it: max_age_days, a
  // message explaining the disabled setting, or nothing at all.
  return one_of({record("ConversationCleanup", {{"deleted", integer()}, {"max_age_days", integer()}}),
                 // The configured age is 0 or less: nothing is deleted.
                 record("ConversationCleanupDisabled", {{"deleted", integer()}, {"message", text()}}),
                 // No memory store or configuration is running.
                 record("ConversationCleanupUnavailable", {{"deleted", integer()}})});
}

object memory_stats() {
  // Empty while no memory store is running.
  return record("MemoryStats", {optional("conversations", integer()),
                                optional("messages", integer()),
                                optional("facts", integer()),
                                optional("fact_categories", map_of(integer())),
                                optional("goals", integer()),
                                optional("active_goals", integer()),
                                optional("summaries", integer()),
                                optional("checkpoints", integer())});
}

object facts() { return record("FactList", {{"facts", list_of(fact())}, {"count", integer()}}); }
object goals() { return record("GoalList", {{"goals", list_of(goal())}, {"count", integer()}}); }

object conversation_summary() {
  object summary = record("ConversationSummary",
                          {{"conversation_id", text()}, {"summary", text()}, {"updated_at", timestamp()}});
  // The "summary" key is always present but may hold null.
  return fields({{"summary", nullable(std::move(summary))}});
}

object checkpoints() {
  object checkpoint = record("Checkpoint", {{"id", integer()},
                                            {"conversation_id", text()},
                                            {"label", text()},
                                            {"state", open_object("the agent's saved state")},
                                            {"created_at", timestamp()}});
  // Each checkpoint's state is an open object, and count sits beside the list.
  return record("CheckpointList", {{"checkpoints", list_of(std::move(checkpoint))}, {"count", integer()}});
}

object plan() {
  // goal and conversation_id may be null, and status is free text rather than an enum.
  return record("Plan", {{"id", text()},
                         {"title", text()},
                         {"goal", nullable(text())},
                         {"conversation_id", nullable(text())},
                         {"status", text()},
                         {"steps", list_of(plan_step())},
                         {"created_at", timestamp()},
                         {"updated_at", timestamp()}});
}

object plans() { return list_of(plan()); }
// The answer is either one Plan or null.
object plan_or_null() { return nullable(plan()); }

}  // namespace ostrel::gateway::answers
