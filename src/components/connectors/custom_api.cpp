/*
 * Builds connectors for user-defined HTTP APIs from stored JSON definitions, and creates, deletes
 * and loads those definitions through the ConnectorStore under "custom/<id>". A CustomApiConnector
 * keeps its definition in memory and writes each change to the store before adopting it. headers()
 * derives the authentication header from the definition, and redacted() masks the same secrets in
 * error texts and answers. test_connection and send_message go through net::fetch and record
 * connected_ and last_error_, which status() reports. The manager runs definition_problem before
 * it creates or loads a connector.
 */
#include "components/connectors/custom_api.hpp"

#include "components/connectors/connector_support.hpp"
#include "components/connectors/json_items.hpp"
#include "components/net/url_mask.hpp"
#include "base/json_text.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace ostrel::connectors {

using namespace std::chrono_literals;

namespace {

// 64 KiB: the most test_connection keeps of an answer, and the most of an answer send_message
// parses or returns.
constexpr std::size_t kAnswerCap = 64 * 1024;

// Only a-z, 0-9 and '_' are allowed, so an id holds no '/' or '.' and "custom/" + id always names
// one file in the custom folder.
bool is_identifier(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A missing member and a member that is not a text both give "", so callers treat a wrong type as
// empty.
std::string text_member(const json::object& object, std::string_view key) {
  auto* v = object.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A missing or non-object member gives a static empty object, so callers can iterate without
// checks.
const json::object& object_member(const json::object& object, std::string_view key) {
  static const json::object empty;
  auto* v = object.if_contains(key);
  return v && v->is_object() ? v->get_object() : empty;
}

std::string trimmed_base(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

// Checks run in order and the first problem found is returned.
std::optional<std::string> definition_problem(const json::object& d) {
  if (!is_identifier(text_member(d, "connector_id")))
    return "Connector ID must be 1 to 64 lower-case letters, digits or underscores (for example weather_api)";
  if (auto problem = net::http_url_problem("base_url", text_member(d, "base_url"))) return problem;
  const std::string auth = text_member(d, "auth_type");
  const json::object& credentials = object_member(d, "credentials");
  // Every credential, "header" and unused ones included, must be a single-line text, because
  // credentials end up in header values.
  for (const auto& [key, value] : credentials)
    if (!value.is_string() || !net::is_header_value(value.get_string())) return "Credentials must be single-line texts";
  // Reports the first listed credential that is missing or empty.
  auto needs = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
    for (const char* key : keys)
      if (text_member(credentials, key).empty())
        return "Auth type '" + auth + "' needs the credential '" + key + "'";
    return std::nullopt;
  };
  if (auth == "api_key") {
    if (auto missing = needs({"api_key"})) return missing;
    // The header name is optional; when given it must be a valid header name.
    if (credentials.contains("header") && !net::is_http_token(text_member(credentials, "header")))
      return "The API key header must be a valid header name";
  } else if (auth == "bearer") {
    if (auto missing = needs({"token"})) return missing;
  } else if (auth == "basic") {
    if (auto missing = needs({"username", "password"})) return missing;
  } else if (auth != "none") {
    return "Auth type must be one of none, api_key, bearer or basic";
  }
  for (const auto& [name, value] : object_member(d, "default_headers"))
    if (!net::is_http_token(name) || !value.is_string() || !net::is_header_value(value.get_string()))
      return "Default headers must have valid names and single-line texts as values";
  return std::nullopt;
}

CustomApiConnector::CustomApiConnector(json::object definition, std::shared_ptr<const ConnectorStore> store,
                                       base::WorkerPool& pool)
    : id_(text_member(definition, "connector_id")), definition_(std::move(definition)), store_(std::move(store)), pool_(pool) {}

std::string CustomApiConnector::display_name() const {
  // An empty or missing display_name falls back to the id.
  std::string shown = text_member(definition_, "display_name");
  return shown.empty() ? id_ : shown;
}

bool CustomApiConnector::auto_start() const {
  auto* flag = definition_.if_contains("auto_start");
  // Only a stored boolean true enables auto-start; a missing flag or one of another type counts as
  // false.
  return flag && flag->is_bool() && flag->get_bool();
}

json::object CustomApiConnector::status() const {
  json::object credentials_set;
  for (const auto& [key, value] : object_member(definition_, "credentials"))
    if (key != "header") credentials_set[key] = value.is_string() && !value.get_string().empty();
  json::array header_names;
  for (const auto& [name, value] : object_member(definition_, "default_headers")) header_names.emplace_back(name);
  // The base address is shown with its password masked.
  json::object config{{"base_url", net::mask_url_password(text_member(definition_, "base_url"))},
                      {"auth_type", text_member(definition_, "auth_type")},
                      {"default_headers", std::move(header_names)}};
  if (text_member(definition_, "auth_type") == "api_key") {
    std::string header = text_member(object_member(definition_, "credentials"), "header");
    // Without a header name the key goes in X-API-Key, the same default headers() uses.
    config["api_key_header"] = header.empty() ? "X-API-Key" : header;
  }
  return json::object{{"name", name()},
                      {"connector_id", id_},
                      {"display_name", display_name()},
                      {"description", text_member(definition_, "description")},
                      {"custom", true},
                      {"configured", is_configured()},
                      {"auto_start", auto_start()},
                      {"config", std::move(config)},
                      {"secrets_set", std::move(credentials_set)},
                      {"connected", connected_ ? json::value(*connected_) : json::value(nullptr)},
                      {"last_error", last_error_ ? json::value(json::string(*last_error_)) : json::value(nullptr)}};
}

void CustomApiConnector::save_config(const json::object& config) {
  // Changes go to a copy, so a rejected setting or a failed save leaves definition_ as it was.
  json::object updated = definition_;
  // Only these keys are read; connector_id and auto_start in `config` are ignored, so the id never
  // changes here.
  for (const char* key : {"display_name", "description", "base_url", "auth_type"})
    if (auto* v = config.if_contains(key)) {
      if (!v->is_string()) throw ConnectorError(std::string(key) + " must be a text");
      updated[key] = *v;
    }
  // These mappings are replaced whole: sending {"credentials": {"token": "t"}} drops a stored
  // api_key.
  for (const char* key : {"credentials", "default_headers"})
    if (auto* v = config.if_contains(key)) {
      if (!v->is_object()) throw ConnectorError(std::string(key) + " must be a mapping of texts");
      updated[key] = *v;
    }
  // Validation runs on the merged result: switching auth_type to "bearer" needs a token, either
  // stored already or sent in the same call.
  if (auto problem = definition_problem(updated)) throw ConnectorError(*problem);
  persist(updated);
  definition_ = std::move(updated);
  // The last test's results described the old settings, so they are cleared.
  connected_.reset();
  last_error_.reset();
}

void CustomApiConnector::clear_config() {
  json::object cleared = definition_;
  cleared["credentials"] = json::object{};
  cleared["default_headers"] = json::object{};
  cleared["auto_start"] = false;
  // Only a definition still in the store is rewritten; one whose file was removed is not written
  // back.
  if (store_->exists("custom/" + id_)) persist(cleared);
  definition_ = std::move(cleared);
  connected_.reset();
  last_error_.reset();
}

void CustomApiConnector::set_auto_start(bool enabled) {
  json::object updated = definition_;
  updated["auto_start"] = enabled;
  // Written before definition_ changes, so a failed save leaves the flag unchanged.
  persist(updated);
  definition_ = std::move(updated);
}

// Written before the connector changes in memory, so a save that fails changes nothing.
void CustomApiConnector::persist(const json::object& definition) const { store_->save("custom/" + id_, definition); }

net::Headers CustomApiConnector::headers() const {
  net::Headers out;
  // Default headers come first and the authentication header is appended after them; one with the
  // same name as a default header is sent as well.
  for (const auto& [name, value] : object_member(definition_, "default_headers"))
    if (value.is_string()) out.emplace_back(std::string(name), std::string(value.get_string()));
  const json::object& credentials = object_member(definition_, "credentials");
  const std::string auth = text_member(definition_, "auth_type");
  if (auth == "api_key") {
    std::string header = text_member(credentials, "header");
    out.emplace_back(header.empty() ? "X-API-Key" : header, text_member(credentials, "api_key"));
  } else if (auth == "bearer") {
    out.emplace_back("Authorization", "Bearer " + text_member(credentials, "token"));
  } else if (auth == "basic") {
    // Basic credentials are base64 of "username:password".
    out.emplace_back("Authorization",
                     "Basic " + base64(text_member(credentials, "username") + ":" + text_member(credentials, "password")));
  }
  return out;
}

std::string CustomApiConnector::redacted(std::string text) const {
  std::vector<std::string> secrets;
  for (const auto& [key, value] : object_member(definition_, "credentials"))
    if (key != "header" && value.is_string()) secrets.emplace_back(value.get_string());
  if (text_member(definition_, "auth_type") == "basic") {
    const json::object& c = object_member(definition_, "credentials");
    // The encoded basic credentials are masked too, since that is the form sent in the
    // Authorization header.
    secrets.push_back(base64(text_member(c, "username") + ":" + text_member(c, "password")));
  }
  // The base address's password may be empty; redact skips empty secrets.
  secrets.push_back(net::url_password(text_member(definition_, "base_url")));
  return redact(std::move(text), secrets);
}

awaitable<json::object> CustomApiConnector::test_connection() {
  const auto began = std::chrono::steady_clock::now();
  // The lambda measures from `began` each time it is called, so latency covers the request up to
  // the moment the result is built.
  auto latency = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  };
  json::object result;
  try {
    // Only the status matters here: a large answer is cut short, not a failure.
    net::HttpRequest request{.url = text_member(definition_, "base_url"), .headers = headers(), .timeout = 10s,
                             .max_response_bytes = kAnswerCap, .truncate_oversize = true};
    // Only the status is used; the body is not read.
    net::HttpResponse response = co_await net::fetch(std::move(request));
    // A status below 400 is success: 404 gives success false with an error text.
    result = {{"success", response.status < 400}, {"status_code", response.status}, {"latency_ms", latency()}};
    if (response.status >= 400) result["error"] = display_name() + " answered " + std::to_string(response.status);
  } catch (const net::HttpClientError& e) {
    // A transport failure has no status; its text is redacted because the client's message may
    // contain the address and its password.
    result = {{"success", false}, {"status_code", nullptr}, {"latency_ms", latency()},
              {"error", redacted(display_name() + " could not be reached: " + e.what())}};
  }
  // Each test sets connected_, and a successful one clears the previous error.
  connected_ = result.at("success").as_bool();
  if (auto* error = result.if_contains("error")) last_error_ = std::string(error->as_string());
  else last_error_.reset();
  co_return result;
}

awaitable<std::optional<json::object>> CustomApiConnector::send_message(std::string text, json::object params) {
  std::string method = "POST";
  std::string path;
  // The text is placed first and a "text" param is skipped, so params cannot overwrite it.
  json::object body{{"text", std::move(text)}};
  for (const auto& [key, value] : params) {
    // method and path choose the request and are not sent in the body; every other param becomes a
    // body field.
    if (key == "method") method = text_of(value);
    else if (key == "path") path = text_of(value);
    else if (key != "text") body[key] = value;
  }
  // The method is upper-cased: "put" becomes "PUT".
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  if (!net::is_http_token(method)) co_return failure("method must be an HTTP method such as POST or PUT");
  // The path must be one line without spaces or '#'.
  if (!net::is_header_value(path) || path.find_first_of(" #") != std::string::npos)
    co_return failure("path must be a single-line URL path without spaces");
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  std::string url = trimmed_base(text_member(definition_, "base_url"));
  // An empty path sends the request to the base address itself.
  if (!path.empty()) url += "/" + path;

  net::Headers request_headers = headers();
  request_headers.emplace_back("Content-Type", "application/json");
  try {
    // Up to 1 MiB of the answer is fetched; more is cut off rather than failing, since the message
    // was already delivered.
    net::HttpRequest request{.method = method, .url = url, .headers = std::move(request_headers),
                             .body = base::to_json(body), .timeout = 10s, .max_response_bytes = 1024 * 1024,
                             .truncate_oversize = true};  // the message was delivered: a large answer is cut short
    net::HttpResponse response = co_await net::fetch(std::move(request));
    // Redacted before parsing, so a secret the service echoes back never reaches the result.
    std::string answer = redacted(std::move(response.body));
    json::object result{{"success", response.status < 400}, {"status_code", response.status}};
    boost::system::error_code ec;
    // An answer over the cap is not parsed.
    json::value parsed = answer.size() <= kAnswerCap ? base::parse_json(answer, ec) : json::value(nullptr);
    // An answer whose numbers do not all read back as written (beyond a double's range, integers
    // beyond 64 bits) is given as the text it came as, so the service's numbers stay its own.
    const bool exact = !ec && !base::has_non_finite_number(parsed) && !has_integer_beyond_64_bits(answer);
    // The parsed JSON is returned only for an answer within the cap whose numbers read back
    // exactly; otherwise the raw text is returned.
    if (answer.size() <= kAnswerCap && exact) {
      result["response"] = std::move(parsed);
    } else {
      // A 100 KiB answer returns its first 64 KiB as text with truncated true; a small answer that
      // is not exact JSON gets truncated false unless the fetch itself cut it short.
      result["truncated"] = answer.size() > kAnswerCap || response.truncated;
      answer.resize(std::min(answer.size(), kAnswerCap));
      result["response"] = answer;
    }
    co_return result;
  } catch (const net::HttpClientError& e) {
    // A failed send records last_error_ but leaves connected_ as it was.
    last_error_ = redacted(display_name() + " could not be reached: " + e.what());
    co_return json::object{{"success", false}, {"status_code", nullptr}, {"error", *last_error_}};
  }
}

awaitable<void> CustomApiConnector::start() {
  // Starting is a connection test; a failure throws with the recorded error, or "no answer" when
  // none was recorded.
  json::object result = co_await test_connection();
  if (!result.at("success").as_bool())
    throw ConnectorError(display_name() + " could not connect: " + last_error_.value_or("no answer"));
}

awaitable<void> CustomApiConnector::stop() {
  // Stopping only marks the connector disconnected; there is nothing to close.
  connected_ = false;
  co_return;
}

CreateResult DefaultCustomConnectorManager::create_custom_connector(const CustomConnectorRequest& wanted) {
  // New definitions start with auto_start false, and absent credentials or headers are stored as
  // empty mappings.
  json::object definition{{"connector_id", wanted.connector_id},
                          {"display_name", wanted.display_name},
                          {"description", wanted.description},
                          {"base_url", wanted.base_url},
                          {"auth_type", wanted.auth_type},
                          {"credentials", wanted.credentials.value_or(json::object{})},
                          {"default_headers", wanted.default_headers.value_or(json::object{})},
                          {"auto_start", false}};
  // Validation runs first, so an invalid id is refused before it is used in a store key.
  if (auto problem = definition_problem(definition)) return {false, *problem, nullptr};
  // An existing definition is never overwritten.
  if (store_->exists("custom/" + wanted.connector_id))
    return {false, "A custom connector with ID '" + wanted.connector_id + "' already exists", nullptr};
  // A failed save throws std::system_error, and no connector is created.
  store_->save("custom/" + wanted.connector_id, definition);
  auto connector = std::make_shared<CustomApiConnector>(std::move(definition), store_, pool_);
  return {true, "Custom connector '" + connector->display_name() + "' created", connector};
}

void DefaultCustomConnectorManager::delete_custom_connector(const std::string& connector_id) {
  // An id that fails the identifier rule is ignored; a missing file is no error for the store.
  if (!is_identifier(connector_id)) return;  // never a path outside the custom folder
  store_->remove("custom/" + connector_id);
}

std::vector<std::shared_ptr<Connector>> DefaultCustomConnectorManager::load_all() const {
  std::vector<std::shared_ptr<Connector>> connectors;
  // The ids come sorted, so the connectors load in id order.
  for (const auto& id : store_->custom_ids()) {
    // One definition that cannot be read is left out; the others load.
    json::object definition;
    try {
      // Only a read error throws; content that is not a JSON object loads as empty and then fails
      // validation.
      definition = store_->load("custom/" + id);
    } catch (const std::system_error& e) {
      spdlog::warn("connectors: the custom connector '{}' is not loaded: {}", id, e.what());
      continue;
    }
    // The file name decides the id: a file "weather.json" whose stored id is "wx" loads as
    // custom_weather.
    if (text_member(definition, "connector_id") != id) definition["connector_id"] = id;
    if (auto problem = definition_problem(definition)) {
      spdlog::warn("connectors: the custom connector '{}' is not loaded: {}", id, *problem);
      continue;
    }
    connectors.push_back(std::make_shared<CustomApiConnector>(std::move(definition), store_, pool_));
  }
  return connectors;
}

}  // namespace ostrel::connectors
