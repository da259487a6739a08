/*
 * Keeps one connector's settings, tokens and auto-start flag, loaded from the store at
 * construction and written back through persist before each change is made in memory, so a save
 * that throws leaves the object as it was. setting resolves a value from the stored config or the
 * setting's default, and is_configured, status, redact_secrets and base_url all read through it.
 * tested records a connection test's outcome in connected_ and last_error_, with secret values
 * redacted from the error, and start fails unless test_connection reports success.
 */
#include "components/connectors/stored_connector.hpp"

#include "components/connectors/connector_support.hpp"
#include "components/net/url_mask.hpp"
#include "base/stored_size.hpp"

namespace ostrel::connectors {

StoredConnector::StoredConnector(ConnectorInfo info, std::shared_ptr<const ConnectorStore> store,
                                 base::WorkerPool& pool)
    : pool_(pool), info_(std::move(info)), store_(std::move(store)) {
  json::object document = store_->load(info_.name);
  if (auto* config = document.if_contains("config"); config && config->is_object()) {
    // Only string values of keys that name a known setting are loaded; anything else in the stored
    // config is dropped.
    for (const auto& [key, value] : config->get_object())
      if (find_setting(key) && value.is_string()) config_[key] = value;
  }
  if (auto* tokens = document.if_contains("tokens"); tokens && tokens->is_object()) tokens_ = tokens->get_object();
  if (auto* flag = document.if_contains("auto_start"); flag && flag->is_bool()) auto_start_ = flag->get_bool();
}

const Setting* StoredConnector::find_setting(std::string_view name) const {
  for (const auto& s : info_.settings)
    if (s.name == name) return &s;
  return nullptr;
}

std::string StoredConnector::setting(const std::string& name) const {
  // An empty stored value counts as unset and falls back to the default, or to an empty text for a
  // name that is no setting.
  if (auto* value = config_.if_contains(name); value && value->is_string() && !value->get_string().empty())
    return std::string(value->get_string());
  const Setting* known = find_setting(name);
  return known ? known->default_value : std::string();
}

bool StoredConnector::is_configured() const {
  for (const auto& s : info_.settings)
    if (s.required && setting(s.name).empty()) return false;
  return true;
}

json::object StoredConnector::status() const {
  json::object config;
  json::object secrets;
  for (const auto& s : info_.settings) {
    // Secrets are shown only as whether they are set, never by value; URL settings are shown with
    // their password masked.
    if (s.secret) secrets[s.name] = !setting(s.name).empty();
    else if (is_url_setting(s.name)) config[s.name] = net::mask_url_password(setting(s.name));
    else config[s.name] = setting(s.name);
  }
  json::object status{{"name", info_.name},
                      {"display_name", info_.display_name},
                      {"description", info_.description},
                      {"configured", is_configured()},
                      {"auto_start", auto_start_},
                      {"config", std::move(config)},
                      {"secrets_set", std::move(secrets)},
                      {"connected", connected_ ? json::value(*connected_) : json::value(nullptr)}};
  if (bridged()) status["listening"] = listening_;
  add_status(status);
  // Assigned after add_status, so it overrides any last_error that call wrote.
  status["last_error"] = last_error_ ? json::value(json::string(*last_error_)) : json::value(nullptr);
  return status;
}

void StoredConnector::save_config(const json::object& config) {
  // Changes go to a copy, so a key that throws partway leaves config_ untouched.
  json::object updated = config_;
  for (const auto& [key, value] : config) {
    const Setting* known = find_setting(key);
    if (!known) continue;
    // A null removes the stored value, so the setting falls back to its default.
    if (value.is_null()) {
      updated.erase(key);
      continue;
    }
    // Integers are accepted as well and stored as their text.
    if (!value.is_string() && !value.is_int64() && !value.is_uint64())
      throw ConnectorError(std::string(key) + " must be a text");
    std::string text = text_of(value);
    base::check_storable(info_.name + " " + known->name, text.size(), kMaxSettingBytes);
    // Settings are single lines; tokens among them become headers, where a line break would
    // start headers of its own.
    if (!net::is_header_value(text)) throw ConnectorError(std::string(key) + " must be a single-line text");
    // An empty secret keeps the one stored; only a null removes it.
    if (known->secret && text.empty()) continue;
    if (is_url_setting(known->name) && !text.empty())
      if (auto problem = net::http_url_problem(known->name, text)) throw ConnectorError(*problem);
    updated[key] = text;
  }
  persist(updated, auto_start_, tokens_);
  config_ = std::move(updated);
  // Results of an earlier test no longer apply to the new settings.
  connected_.reset();
  last_error_.reset();
}

void StoredConnector::clear_config() {
  persist({}, false, {});
  config_.clear();
  tokens_.clear();
  auto_start_ = false;
  connected_.reset();
  last_error_.reset();
}

void StoredConnector::set_auto_start(bool enabled) {
  persist(config_, enabled, tokens_);
  auto_start_ = enabled;
}

void StoredConnector::store_tokens(json::object tokens) {
  persist(config_, auto_start_, tokens);
  tokens_ = std::move(tokens);
}

// Written before the connector changes in memory, so a save that fails changes nothing.
void StoredConnector::persist(const json::object& config, bool auto_start, const json::object& tokens) const {
  store_->save(info_.name, json::object{{"config", config}, {"auto_start", auto_start}, {"tokens", tokens}});
}

awaitable<void> StoredConnector::start() {
  if (!is_configured()) throw ConnectorError(info_.display_name + " is not configured");
  json::object result = co_await test_connection();
  // Fails unless the result holds a boolean success that is true; the message uses last_error_ as
  // it stands after the test.
  if (auto* ok = result.if_contains("success"); !ok || !ok->is_bool() || !ok->get_bool())
    throw ConnectorError(info_.display_name + " could not connect: " + last_error_.value_or("no answer"));
}

awaitable<void> StoredConnector::stop() {
  // Only marks the connector as not connected.
  connected_ = false;
  co_return;
}

json::object StoredConnector::tested(json::object result) {
  const auto* ok = result.if_contains("success");
  connected_ = ok && ok->is_bool() && ok->get_bool();
  if (auto* error = result.if_contains("error"); error && error->is_string()) {
    // The redacted text also replaces the error in the returned result.
    last_error_ = redact_secrets(std::string(error->get_string()));
    *error = json::string(*last_error_);
  } else if (*connected_) {
    last_error_.reset();
  }
  return result;
}

std::string StoredConnector::redact_secrets(std::string text) const {
  std::vector<std::string> secrets;
  for (const auto& s : info_.settings)
    if (s.secret) secrets.push_back(setting(s.name));
  // Every string among the tokens is redacted, not only the access and refresh tokens.
  for (const auto& [key, value] : tokens_)
    if (value.is_string()) secrets.emplace_back(value.get_string());
  for (const auto& s : info_.settings)
    if (is_url_setting(s.name)) secrets.push_back(net::url_password(setting(s.name)));
  return redact(std::move(text), secrets);
}

std::string StoredConnector::base_url() const {
  std::string url = setting("api_base_url");
  // A value stored before the rule held is shown, but never used.
  if (auto problem = net::http_url_problem("api_base_url", url)) throw ConnectorError(*problem);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

awaitable<net::HttpResponse> StoredConnector::fetch(net::HttpRequest request) {
  try {
    co_return co_await net::fetch(std::move(request));
  } catch (const net::HttpClientError& e) {
    // Only client errors are rewrapped, with the connector's display name; other exceptions pass
    // through unchanged.
    throw ConnectorError(info_.display_name + " could not be reached: " + e.what());
  }
}

}  // namespace ostrel::connectors
