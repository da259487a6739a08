// What the API document shows of the request bodies beyond their types: the values a field
// takes where they are fixed, and examples that work as sent from the API page.
#include "gateway/records.hpp"

#include "components/config/config.hpp"
#include "components/guardrails/tiers.hpp"

namespace ostrel::gateway {

namespace json = boost::json;

namespace {

// Reaches into an object schema's properties. The at and as_object calls throw when properties or
// the named field is missing or is not an object, so each document method may only name fields its
// record has.
json::object& field(json::object& schema, std::string_view name) {
  return schema.at("properties").as_object().at(name).as_object();
}

// Replaces any examples the field already has with a one-element array.
void example(json::object& schema, std::string_view name, json::value value) {
  field(schema, name)["examples"] = json::array{std::move(value)};
}

}  // namespace

// The allowed values come from get_tier_info in its order, read from each entry's "value" key,
// which at requires to be present. The example is the balanced tier.
void TierUpdate::document(json::object& schema) {
  json::array tiers;
  for (const auto& tier : guardrails::get_tier_info()) tiers.push_back(tier.at("value"));
  json::object& tier = field(schema, "tier");
  tier["enum"] = std::move(tiers);
  tier["examples"] = json::array{guardrails::Tier::balanced().value()};
}

void ToolOverrideUpdate::document(json::object& schema) { example(schema, "tool_name", "subprocess"); }

void ApprovalDecision::document(json::object& schema) { example(schema, "approval_id", "7b1e0d"); }

// The providers are given as examples, not as an enum, so a custom model's key name is still
// accepted. The list holds one entry per PROVIDER_ENV_VARS pair, in that order.
void SetKeyRequest::document(json::object& schema) {
  json::array providers;
  for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) providers.emplace_back(provider);
  json::object& provider = field(schema, "provider");
  provider["description"] = "a provider of the model catalogue, or another name for a custom model's key";
  provider["examples"] = std::move(providers);
}

// The example patch changes one nested setting, the guardrails tier, to the same balanced value
// TierUpdate shows.
void ConfigUpdate::document(json::object& schema) {
  example(schema, "patch", json::object{{"guardrails", json::object{{"tier", guardrails::Tier::balanced().value()}}}});
  field(schema, "patch")["description"] = "the settings to change, merged into the stored configuration";
}

// The code example is a Python main that takes and returns a dict; its newlines and quotes are
// escaped in the string.
void CreateCustomToolRequest::document(json::object& schema) {
  example(schema, "tool_name", "word_count");
  example(schema, "description", "Counts the words of a text");
  example(schema, "code", "def main(args: dict) -> dict:\n    return {\"words\": len(args.get(\"text\", \"\").split())}\n");
}

// Both bounds are in the HH:MM form that check_time_of_day accepts, and together they form a
// window that crosses midnight.
void HeartbeatUpdate::document(json::object& schema) {
  example(schema, "quiet_hours_start", "22:00");
  example(schema, "quiet_hours_end", "07:00");
}

// Each step is an object with a description, not a bare string.
void CreatePlanRequest::document(json::object& schema) {
  example(schema, "title", "Tidy the downloads folder");
  example(schema, "steps", json::array{json::object{{"description", "List the files"}},
                                       json::object{{"description", "Sort them into folders"}}});
}

void RenameConversationRequest::document(json::object& schema) { example(schema, "title", "Trip planning"); }

void ConnectorSendMessage::document(json::object& schema) { example(schema, "text", "Hello from Ostrel"); }

// The auth_type enum lists four schemes. The description names the credentials fields each scheme
// sends, including the header fallback for api_key.
void CustomConnectorCreate::document(json::object& schema) {
  example(schema, "connector_id", "weather_api");
  example(schema, "display_name", "Weather API");
  example(schema, "base_url", "https://api.example.com");
  json::object& auth = field(schema, "auth_type");
  auth["enum"] = json::array{"none", "api_key", "bearer", "basic"};
  auth["description"] =
      "api_key sends credentials.api_key (in credentials.header, X-API-Key by default); bearer sends credentials.token; "
      "basic sends credentials.username and credentials.password";
}

void UpdateDismissal::document(json::object& schema) { example(schema, "version", "1.4.0"); }

}  // namespace ostrel::gateway
