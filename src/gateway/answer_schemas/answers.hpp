#pragma once
// The successful answer of every route of the main router, as a JSON Schema for the API
// document. Each route's row in the route table names its answer here; records shared by
// several answers (a job, a plan, a connector's status …) are named once and referred to.
#include "http/answer_schema.hpp"
#include "http/router.hpp"

namespace ostrel::gateway::answers {

using boost::json::object;

// Status, oversight, memory and plans.
object status();
object guardrails();
object tier_set();
object override_set();
object pending_approvals();
object approval_resolved();
object audit_page();
object conversations();
object conversation_renamed();
object messages();
object cleanup_result();
object memory_stats();
object facts();
object goals();
object conversation_summary();
object checkpoints();
object plans();
object plan();
object plan_or_null();

// Tools, workers, scheduler, model routing.
object tools();
object tools_details();
object custom_tools();
object custom_tool_created();
object workers();
object worker_status();
object worker_cancelled();
object worker_config_updated();
object scheduler();
object jobs();
object job_detail();
object job_history();
object model_routing();
object worker_pool_stats();
object scheduler_stats();
object model_routing_settings();

// Settings, keys, heartbeat and keep-alive.
object key_status();
object key_saved();
object configuration();
object heartbeat();
object heartbeat_status();
object keep_alive_status();

// Desktop control and browsers.
object pc_context();
object pc_status();
object computer_use();
object screenshot();
object pc_workflows();
object pc_shortcuts();
object browsers();
object browser_launched();

// Skills.
object skills();
object saved_skills();
object skill_detail();
object skill_deleted();
object skill_package();
object skill_imported();
object improvement_log();
object improvement_stats();

// Connectors.
object connectors();
object connector();
object connector_changed();
object connection_test();
object message_sent();
object bridge_changed();
object bridge_status();
object auto_start_set();
object connector_removed();
object custom_connector_created();
object authorization();

// Updates, WSL, attachments, UI customization.
object update_check();
object update_applied();
object wsl_status();
object wsl_setup_guide();
http::Answer attachment();
http::Answer theme_css();
object ui_config();
object customization_reset();

// A confirmation: {"message": text}.
inline object confirmation() { return http::schema::message(); }

}  // namespace ostrel::gateway::answers
