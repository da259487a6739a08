/*
 * Calls the WhatsApp Cloud API for the WhatsApp connector. api() sends one request to the base
 * address plus a path, with the access token as a bearer header and a 10 s timeout. It returns the
 * reply object, or throws a redacted ConnectorError when the status is outside 2xx or the body is
 * not a JSON object. test_connection() and send_message() build their paths from the URL-encoded
 * phone_number_id and turn that error into a failure object; send_message() also records it as the
 * last error.
 */
#include "components/connectors/whatsapp_connector.hpp"

#include "components/connectors/connector_support.hpp"
#include "base/json_text.hpp"

namespace ostrel::connectors {

using namespace std::chrono_literals;

// access_token is secret and required, phone_number_id is required, and recipient is optional. The
// default base address already ends in a path, and api() appends to it.
WhatsAppConnector::WhatsAppConnector(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool)
    : StoredConnector({"whatsapp", "WhatsApp", "Send WhatsApp messages through the WhatsApp Cloud API.",
                       {{"access_token", true, true, ""},
                        {"phone_number_id", false, true, ""},
                        {"recipient", false, false, ""},
                        {"api_base_url", false, false, "https://graph.facebook.com/v19.0"}}},
                      std::move(store), pool) {}

awaitable<json::object> WhatsAppConnector::api(std::string method, std::string path, std::optional<json::object> body) {
  if (setting("access_token").empty()) throw ConnectorError("WhatsApp has no access token");
  net::HttpRequest request{.method = std::move(method),
                           .url = base_url() + path,
                           .headers = {{"Authorization", "Bearer " + setting("access_token")}},
                           .timeout = 10s};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = base::to_json(*body);
  }
  net::HttpResponse response = co_await fetch(std::move(request));
  auto answer = parse_object(response.body);
  // The reason is the status, followed by the API's error.message when the body has one, for
  // example "400 " and then that message.
  if (response.status < 200 || response.status >= 300 || !answer) {
    std::string why = std::to_string(response.status);
    if (answer)
      if (auto* error = answer->if_contains("error"); error && error->is_object())
        if (auto* m = error->get_object().if_contains("message"); m && m->is_string()) why += " " + std::string(m->get_string());
    throw ConnectorError(redact_secrets("WhatsApp refused the request: " + why));
  }
  co_return std::move(*answer);
}

awaitable<json::object> WhatsAppConnector::test_connection() {
  try {
    // URL-encoded so that an id containing '/' or '?' stays a single path segment.
    json::object number = co_await api("GET", "/" + net::url_encode(setting("phone_number_id")), std::nullopt);
    json::object result{{"success", true}};
    if (auto* display = number.if_contains("display_phone_number")) result["phone_number"] = *display;
    co_return tested(std::move(result));
  } catch (const ConnectorError& e) {
    co_return tested(failure(e.what()));
  }
}

awaitable<std::optional<json::object>> WhatsAppConnector::send_message(std::string text, json::object params) {
  // A "to" in params overrides the configured recipient; text_of() is applied to the value
  // whatever its JSON kind.
  std::string to = setting("recipient");
  if (auto* t = params.if_contains("to")) to = text_of(*t);
  if (to.empty()) co_return failure("WhatsApp has no recipient: set recipient or pass to");
  json::object body{{"messaging_product", "whatsapp"},
                    {"to", to},
                    {"type", "text"},
                    {"text", json::object{{"body", std::move(text)}}}};
  try {
    json::object sent =
        co_await api("POST", "/" + net::url_encode(setting("phone_number_id")) + "/messages", std::move(body));
    json::object result{{"success", true}};
    // The id is taken from the first entry of "messages" only when that entry has the expected
    // shape. Otherwise success is reported without a message_id.
    if (auto* messages = sent.if_contains("messages"); messages && messages->is_array() && !messages->get_array().empty())
      if (auto* first = messages->get_array()[0].if_object())
        if (auto* id = first->if_contains("id")) result["message_id"] = *id;
    co_return result;
  } catch (const ConnectorError& e) {
    note_error(e.what());
    co_return failure(e.what());
  }
}

}  // namespace ostrel::connectors
