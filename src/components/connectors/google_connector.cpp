/*
 * Reaches Gmail or Google Calendar over OAuth, with one connector object per service. authorize()
 * runs the flow, stores the tokens and records any error. Every API call first gets a token from
 * access_token(), which reuses the stored one until it is within a minute of expiry and refreshes
 * it otherwise. api() then sends the request and insists on a 2xx JSON object. Gmail mail is
 * assembled as a MIME text with a base64 body, then wrapped again in base64url for the send
 * endpoint; Calendar only reads.
 */
#include "components/connectors/google_connector.hpp"

#include "components/connectors/connector_support.hpp"
#include "base/json_text.hpp"

#include <algorithm>

namespace ostrel::connectors {

using namespace std::chrono_literals;

namespace {

ConnectorInfo google_info(GoogleService service) {
  const bool gmail = service == GoogleService::gmail;
  // The two services differ only in id, display name, description, API base address and scopes;
  // the OAuth settings are the same.
  return {gmail ? "gmail" : "google_calendar",
          gmail ? "Gmail" : "Google Calendar",
          gmail ? "Send mail from your Gmail account." : "Read your Google Calendar.",
          {{"client_id", false, true, ""},
           {"client_secret", true, false, ""},
           {"auth_url", false, false, "https://accounts.google.com/o/oauth2/v2/auth"},
           {"token_url", false, false, "https://oauth2.googleapis.com/token"},
           {"api_base_url", false, false, gmail ? "https://gmail.googleapis.com" : "https://www.googleapis.com"},
           {"scopes", false, false,
            gmail ? "https://www.googleapis.com/auth/gmail.send https://www.googleapis.com/auth/gmail.readonly"
                  : "https://www.googleapis.com/auth/calendar.readonly"}}};
}

std::int64_t now_seconds() {
  // Unix time in whole seconds, the same unit as the stored expires_at.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A header value in RFC 2047 form when it is not plain ASCII.
std::string mail_header_text(const std::string& text) {
  // Printable ASCII (0x20 to 0x7e) passes unchanged; anything else, including a tab or a non-ASCII
  // letter as in "Café", becomes one base64 encoded-word.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; })) return text;
  return "=?UTF-8?B?" + base64(text) + "?=";
}

}  // namespace

GoogleConnector::GoogleConnector(GoogleService service, std::shared_ptr<const ConnectorStore> store,
                                 base::WorkerPool& pool, std::shared_ptr<const platform::Platform> platform,
                                 std::chrono::seconds authorization_wait)
    : StoredConnector(google_info(service), std::move(store), pool),
      service_(service),
      flow_(pool, std::move(platform), authorization_wait) {}

bool GoogleConnector::is_configured() const {
  // Settings alone are not enough; the connector also needs a refresh token or an access token
  // from a past authorization.
  return StoredConnector::is_configured() && (tokens().contains("refresh_token") || tokens().contains("access_token"));
}

void GoogleConnector::add_status(json::object& status) const {
  // Reports whether tokens are held, whether or not the access token is still valid.
  status["authorized"] = tokens().contains("refresh_token") || tokens().contains("access_token");
}

OAuthClient GoogleConnector::client() const {
  return {setting("client_id"), setting("client_secret"), setting("auth_url"), setting("token_url"), setting("scopes")};
}

awaitable<json::object> GoogleConnector::authorize() {
  OAuthOutcome outcome = co_await flow_.authorize(client());
  if (!outcome.tokens) {
    // The raw error is recorded, while the returned text has its secrets redacted.
    note_error(outcome.error);
    co_return failure(redact_secrets(outcome.error));
  }
  store_tokens(std::move(*outcome.tokens));
  co_return json::object{{"success", true}, {"message", display_name() + " authorized"}};
}

awaitable<std::string> GoogleConnector::access_token() {
  const json::object& held = tokens();
  auto text = [&](const char* key) {
    auto* v = held.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  std::int64_t expires_at = 0;
  // A missing or non-integer expires_at counts as 0, so a held access token is never reused
  // without it and is refreshed whenever a refresh token exists.
  if (auto* e = held.if_contains("expires_at"); e && e->is_int64()) expires_at = e->get_int64();
  // The token must outlive the present by more than 60 s: with now = 1000, an expires_at of 1061
  // reuses it, while 1060 forces a refresh.
  if (!text("access_token").empty() && expires_at > now_seconds() + 60) co_return text("access_token");
  // Without a refresh token there is no way to get a fresh access token, so the user must
  // authorize again.
  if (text("refresh_token").empty()) throw ConnectorError(display_name() + " is not authorized: run the authorization first");
  store_tokens(co_await flow_.refresh(client(), text("refresh_token")));
  co_return text("access_token");  // `held` refers to the stored tokens, now the fresh ones
}

awaitable<json::object> GoogleConnector::api(std::string method, std::string path, std::optional<json::object> body) {
  // Fetched before the request is built, so a refresh, or a failure to refresh, happens first.
  const std::string token = co_await access_token();
  net::HttpRequest request{.method = std::move(method),
                           .url = base_url() + path,
                           .headers = {{"Authorization", "Bearer " + token}},
                           .timeout = 10s};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = base::to_json(*body);
  }
  net::HttpResponse response = co_await fetch(std::move(request));
  auto answer = parse_object(response.body);
  // A 2xx answer whose body is not a JSON object also fails, since callers read fields from it.
  if (response.status < 200 || response.status >= 300 || !answer) {
    std::string why = std::to_string(response.status);
    if (answer)
      if (auto* error = answer->if_contains("error"); error && error->is_object())
        if (auto* m = error->get_object().if_contains("message"); m && m->is_string()) why += " " + std::string(m->get_string());
    throw ConnectorError(redact_secrets(display_name() + " refused the request: " + why));
  }
  co_return std::move(*answer);
}

awaitable<json::object> GoogleConnector::test_connection() {
  try {
    if (service_ == GoogleService::gmail) {
      json::object profile = co_await api("GET", "/gmail/v1/users/me/profile", std::nullopt);
      json::object result{{"success", true}};
      // The account is the profile's mail address for Gmail and the primary calendar's id for
      // Calendar; it is left out when absent.
      if (auto* email = profile.if_contains("emailAddress")) result["account"] = *email;
      co_return tested(std::move(result));
    }
    json::object calendar = co_await api("GET", "/calendar/v3/users/me/calendarList/primary", std::nullopt);
    json::object result{{"success", true}};
    if (auto* id = calendar.if_contains("id")) result["account"] = *id;
    co_return tested(std::move(result));
  } catch (const ConnectorError& e) {
    co_return tested(failure(e.what()));
  }
}

awaitable<std::optional<json::object>> GoogleConnector::send_message(std::string text, json::object params) {
  if (service_ == GoogleService::calendar)
    co_return failure("Google Calendar does not send messages; use Gmail to send mail");
  const std::string to = params.contains("to") ? text_of(params.at("to")) : std::string();
  const std::string subject = params.contains("subject") ? text_of(params.at("subject")) : std::string("Message from Ostrel");
  if (to.empty()) co_return failure("Gmail needs a recipient: pass to");
  // Both are placed in header lines, so a line break in either would add headers of its own to the
  // mail.
  if (!net::is_header_value(to) || !net::is_header_value(subject))
    co_return failure("The recipient and the subject must be single lines");
  // The body is base64 under a matching Content-Transfer-Encoding, so any UTF-8 text and line
  // breaks pass intact; only the subject needs encoded-word treatment.
  const std::string mail = "To: " + to + "\r\nSubject: " + mail_header_text(subject) +
                           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" + base64(text) + "\r\n";
  try {
    // The send endpoint takes the whole mail as base64url in raw.
    json::object raw{{"raw", base64url(mail)}};
    json::object sent = co_await api("POST", "/gmail/v1/users/me/messages/send", std::move(raw));
    json::object result{{"success", true}};
    if (auto* id = sent.if_contains("id")) result["message_id"] = *id;
    co_return result;
  } catch (const ConnectorError& e) {
    // Unlike the Discord sends, there is no cancel flag here, so every failure is recorded.
    note_error(e.what());
    co_return failure(e.what());
  }
}

}  // namespace ostrel::connectors
