#pragma once
// The typed JSON request bodies. Each is read by the generic record reader: fields without a
// default are listed in kRequired; optional fields accept null; unknown keys are ignored.
// `document` adds to a record's published schema the values a field takes and examples that
// work as sent (record_examples.cpp).
#include "http/records.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gateway {

using http::TextMapping;
using Required = std::string_view;
using http::records::MaxLength;

// Bounds of what the memory database keeps: texts a listing shows and a plan's steps, generous for
// any real use and small enough that listing them stays fast.
inline constexpr std::size_t kTitleLength = 1000;
inline constexpr std::size_t kIdentifierLength = 1000;
inline constexpr std::size_t kStatusLength = 100;
inline constexpr std::size_t kGoalLength = 10'000;
inline constexpr std::size_t kStepResultLength = 100'000;
inline constexpr std::size_t kPlanSteps = 1000;

struct TierUpdate {
  std::string tier;
  static constexpr std::array kRequired{Required{"tier"}};
  static void document(boost::json::object& schema);  // the tiers
};
BOOST_DESCRIBE_STRUCT(TierUpdate, (), (tier))

struct ToolOverrideUpdate {
  std::string tool_name;
  bool enabled = true;
  bool require_approval = false;
  static constexpr std::array kRequired{Required{"tool_name"}};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(ToolOverrideUpdate, (), (tool_name, enabled, require_approval))

struct ApprovalDecision {
  std::string approval_id;
  bool approved = false;
  static constexpr std::array kRequired{Required{"approval_id"}, Required{"approved"}};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(ApprovalDecision, (), (approval_id, approved))

struct SetKeyRequest {
  std::string provider;
  std::string key;
  static constexpr std::array kRequired{Required{"provider"}, Required{"key"}};
  static constexpr std::array kSecret{Required{"key"}};
  static void document(boost::json::object& schema);  // the known providers
};
BOOST_DESCRIBE_STRUCT(SetKeyRequest, (), (provider, key))

struct ConfigUpdate {
  boost::json::object patch;
  static constexpr std::array kRequired{Required{"patch"}};
  // Quiet-hours bounds the heartbeat could not read are refused as HeartbeatUpdate refuses them;
  // the configuration itself checks every type and range.
  static void check(const ConfigUpdate& update, boost::json::array& errors);
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(ConfigUpdate, (), (patch))

struct CreateCustomToolRequest {
  std::string tool_name;
  std::string description;
  std::string code;
  bool auto_register = true;
  static constexpr std::array kRequired{Required{"tool_name"}, Required{"code"}};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(CreateCustomToolRequest, (), (tool_name, description, code, auto_register))

struct HeartbeatUpdate {
  std::optional<bool> enabled;
  std::optional<std::int64_t> interval_seconds;
  std::optional<std::string> quiet_hours_start;
  std::optional<std::string> quiet_hours_end;
  std::optional<std::int64_t> max_consecutive;
  std::optional<std::string> prompt;
  std::optional<std::vector<std::string>> blocked_ops;
  static constexpr std::array<Required, 0> kRequired{};
  // Values the heartbeat cannot run with are refused: an interval under one second would spin
  // the loop; the settings hold them as 32-bit integers; quiet-hours bounds are "" or "HH:MM".
  static void check(const HeartbeatUpdate& update, boost::json::array& errors);
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(HeartbeatUpdate, (),
                      (enabled, interval_seconds, quiet_hours_start, quiet_hours_end, max_consecutive, prompt, blocked_ops))

struct CreatePlanRequest {
  std::string title;
  std::optional<std::string> goal;
  std::vector<TextMapping> steps;
  std::optional<std::string> conversation_id;
  static constexpr std::array kRequired{Required{"title"}, Required{"steps"}};
  static constexpr std::array kMaxLength{MaxLength{"title", kTitleLength}, MaxLength{"goal", kGoalLength},
                                         MaxLength{"steps", kPlanSteps}, MaxLength{"conversation_id", kIdentifierLength}};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(CreatePlanRequest, (), (title, goal, steps, conversation_id))

struct UpdateStepRequest {
  std::int64_t step_index = 0;
  std::string status;
  std::optional<std::string> result;
  static constexpr std::array kRequired{Required{"step_index"}, Required{"status"}};
  static constexpr std::array kMaxLength{MaxLength{"status", kStatusLength}, MaxLength{"result", kStepResultLength}};
};
BOOST_DESCRIBE_STRUCT(UpdateStepRequest, (), (step_index, status, result))

struct PlanStatusUpdate {
  std::string status;
  static constexpr std::array kRequired{Required{"status"}};
  static constexpr std::array kMaxLength{MaxLength{"status", kStatusLength}};
};
BOOST_DESCRIBE_STRUCT(PlanStatusUpdate, (), (status))

struct RenameConversationRequest {
  std::string title;
  static constexpr std::array kRequired{Required{"title"}};
  static constexpr std::array kMaxLength{MaxLength{"title", kTitleLength}};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(RenameConversationRequest, (), (title))

struct ConnectorConfigUpdate {
  boost::json::object config;  // bot tokens, client secrets, access tokens among the settings
  static constexpr std::array kRequired{Required{"config"}};
  static constexpr std::array kSecret{Required{"config"}};
};
BOOST_DESCRIBE_STRUCT(ConnectorConfigUpdate, (), (config))

struct ConnectorSendMessage {
  std::string text;
  boost::json::object params;  // a fresh empty mapping for every request
  static constexpr std::array kRequired{Required{"text"}};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(ConnectorSendMessage, (), (text, params))

struct ConnectorAutoStartUpdate {
  bool auto_start = false;
  static constexpr std::array kRequired{Required{"auto_start"}};
};
BOOST_DESCRIBE_STRUCT(ConnectorAutoStartUpdate, (), (auto_start))

struct CustomConnectorCreate {
  std::string connector_id;
  std::string display_name;
  std::string description;
  std::string base_url;
  std::string auth_type = "none";
  TextMapping credentials;
  TextMapping default_headers;
  static constexpr std::array kRequired{Required{"connector_id"}, Required{"base_url"}};
  // Default headers carry credentials too (Authorization, X-API-Key ...).
  static constexpr std::array kSecret{Required{"credentials"}, Required{"default_headers"}};
  static void document(boost::json::object& schema);  // the kinds of authentication
};
BOOST_DESCRIBE_STRUCT(CustomConnectorCreate, (),
                      (connector_id, display_name, description, base_url, auth_type, credentials, default_headers))

struct SkillImportRequest {
  boost::json::object skill_data;
  static constexpr std::array kRequired{Required{"skill_data"}};
};
BOOST_DESCRIBE_STRUCT(SkillImportRequest, (), (skill_data))

// POST /updates/dismiss: any JSON object; its "version" (a text, "" when missing) is the one
// whose banner is dismissed. Other members are ignored.
struct UpdateDismissal {
  std::string version;
  static constexpr std::array<std::string_view, 0> kRequired{};
  static void document(boost::json::object& schema);
};
BOOST_DESCRIBE_STRUCT(UpdateDismissal, (), (version))

}  // namespace ostrel::gateway
