/*
 * Handles the connector routes over the shared connector manager. Most handlers begin with
 * find_connector, which turns a missing manager into 500 and an unknown path name into 404. They
 * then act on the connector and answer with a message and its status. Names that
 * Bridges::is_bridged accepts are started and stopped through their bridge instead of the
 * connector itself, and disconnecting stops any bridge first. Custom connectors are created
 * through the manager's custom connector store and registered only on success; disconnecting one
 * with an id and a custom_ name deletes it as well.
 */
#include "gateway/routes/connectors.hpp"

#include "gateway/records.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel::gateway::routes {

namespace {

using connectors::Bridges;
using connectors::Connector;
using connectors::ConnectorManager;

// Routes that need the manager use this; list_connectors and get_bridge_status answer with empty
// or false values instead when it is absent.
ConnectorManager& require_manager(const AppState& state) {
  if (!state.connector_manager) throw HttpError(500, "Connector manager not initialized");
  return *state.connector_manager;
}

// The shared lookup: the manager, then the connector registered under the path's name.
std::shared_ptr<Connector> find_connector(Call& call, const AppState& state) {
  const std::string& name = call.path("name");
  auto connector = require_manager(state).get(name);
  // Example: a name nothing is registered under, such as foo, gives 404 with the text Connector
  // 'foo' not found.
  if (!connector) throw HttpError(404, "Connector '" + name + "' not found");
  return connector;
}

// The one bridge of a bridged service.
connectors::Bridge& bridge_of(const AppState& state, const std::string& name) {
  connectors::Bridge* bridge = state.bridges ? state.bridges->for_name(name) : nullptr;
  // Called only after Bridges::is_bridged accepted the name; a missing bridges object or bridge
  // throws a logic_error rather than an HttpError.
  if (!bridge) throw std::logic_error("no bridge for " + name);
  return *bridge;
}

std::string start_suffix(const std::string& name) {
  if (name == "telegram") return " two-way messaging started — you can now chat with Ostrel via Telegram";
  if (name == "discord") return " two-way messaging started — you can now chat with Ostrel via Discord";
  // Any bridged name other than telegram and discord gets the pairing code text.
  return " two-way messaging started — check your phone for the pairing code";
}

}  // namespace

awaitable<Result> list_connectors(Call&, const AppState& state) {
  if (!state.connector_manager) co_return json::object{{"connectors", json::array{}}};
  co_return json::object{{"connectors", state.connector_manager->list_all()}};
}

awaitable<Result> get_connector(Call& call, const AppState& state) {
  co_return find_connector(call, state)->status();
}

awaitable<Result> update_connector_config(Call& call, const AppState& state) {
  const auto& body = call.body<ConnectorConfigUpdate>();
  auto connector = find_connector(call, state);
  try {
    // Only ConnectorError becomes a 400; any other exception from saving passes through unchanged.
    connector->save_config(body.config);
  } catch (const connectors::ConnectorError& e) {
    // A value the connector refuses (a setting of the wrong kind, an address that is not an
    // http(s) URL): nothing was saved.
    throw HttpError(400, e.what());
  }
  // The status is read after the save, so the answer carries it as it stands once the new
  // configuration is stored.
  co_return json::object{{"message", connector->display_name() + " configuration saved"}, {"status", connector->status()}};
}

awaitable<Result> test_connector(Call& call, const AppState& state) {
  auto connector = find_connector(call, state);
  json::object result = co_await connector->test_connection();
  // Added after the test, so it replaces any status key the test result carried.
  result["status"] = connector->status();
  co_return result;
}

awaitable<Result> send_connector_message(Call& call, const AppState& state) {
  const auto& body = call.body<ConnectorSendMessage>();
  auto connector = find_connector(call, state);
  if (!connector->is_configured()) throw HttpError(400, connector->display_name() + " is not configured");
  auto sent = co_await connector->send_message(body.text, body.params);
  // An empty result from send_message is answered with a JSON null.
  co_return sent ? json::value(std::move(*sent)) : json::value(nullptr);
}

awaitable<Result> start_connector(Call& call, const AppState& state) {
  auto connector = find_connector(call, state);
  const std::string& name = call.path("name");
  // For a bridged name the connector's own start is not called; the bridge starts and the answer
  // adds listening: true.
  if (Bridges::is_bridged(name)) {
    co_await bridge_of(state, name).start();
    co_return json::object{{"message", connector->display_name() + start_suffix(name)},
                           {"status", connector->status()},
                           {"listening", true}};
  }
  co_await connector->start();
  co_return json::object{{"message", connector->display_name() + " started"}, {"status", connector->status()}};
}

awaitable<Result> stop_connector(Call& call, const AppState& state) {
  auto connector = find_connector(call, state);
  const std::string& name = call.path("name");
  if (Bridges::is_bridged(name)) {
    co_await bridge_of(state, name).stop();
    co_return json::object{{"message", connector->display_name() + " two-way messaging stopped"},
                           {"status", connector->status()},
                           {"listening", false}};
  }
  co_await connector->stop();
  co_return json::object{{"message", connector->display_name() + " stopped"}, {"status", connector->status()}};
}

awaitable<Result> get_bridge_status(Call& call, const AppState& state) {
  const std::string& name = call.path("name");
  const auto& manager = state.connector_manager;
  auto connector = manager ? manager->get(name) : nullptr;
  // An unknown name or missing manager gives auto_start false rather than a 404, so an unknown
  // name is answered, not refused.
  const bool auto_start = connector ? connector->auto_start() : false;
  if (!Bridges::is_bridged(name))
    co_return json::object{{"listening", false}, {"processing", false}, {"auto_start", auto_start}};

  // A bridge that was never built is not listening.
  const connectors::Bridge* bridge = state.bridges ? state.bridges->for_name(name) : nullptr;
  json::object answer{{"listening", bridge ? bridge->is_running() : false},
                      {"processing", bridge ? bridge->processing() : false},
                      {"auto_start", auto_start}};
  // Only WhatsApp adds pairing fields: pairing_code is null when the connector has no code, and
  // whatsapp_ready is false when it is not registered.
  if (name == "whatsapp") {
    auto whatsapp = manager ? manager->get("whatsapp") : nullptr;
    auto code = whatsapp ? whatsapp->pairing_code() : std::nullopt;
    answer["pairing_code"] = code ? json::value(json::string(*code)) : json::value(nullptr);
    answer["whatsapp_ready"] = whatsapp ? whatsapp->pairing_ready() : false;
  }
  co_return answer;
}

awaitable<Result> set_connector_auto_start(Call& call, const AppState& state) {
  const auto& body = call.body<ConnectorAutoStartUpdate>();
  auto connector = find_connector(call, state);
  // The check comes before the requested value is used, so even turning auto-start off is refused
  // for an unconfigured connector.
  if (!connector->is_configured())
    throw HttpError(400, connector->display_name() + " must be configured before enabling auto-start");
  connector->set_auto_start(body.auto_start);
  const std::string action = body.auto_start ? "enabled" : "disabled";
  co_return json::object{{"message", "Auto-start " + action + " for " + connector->display_name()},
                         {"auto_start", connector->auto_start()},
                         {"status", connector->status()}};
}

awaitable<Result> disconnect_connector(Call& call, const AppState& state) {
  auto connector = find_connector(call, state);
  const std::string& name = call.path("name");
  // A disconnected service is not listened to any more: its bridge stops first, and only a
  // start brings it back.
  if (connectors::Bridge* bridge = state.bridges ? state.bridges->for_name(name) : nullptr) co_await bridge->stop();
  auto connector_id = connector->connector_id();
  // Both a connector id and the custom_ prefix are needed; a connector lacking either is
  // disconnected like a built-in one.
  if (connector_id && name.starts_with("custom_")) {
    // find_connector already required the manager, so it is present here.
    auto& manager = *state.connector_manager;
    co_await connector->stop();
    connector->clear_config();
    manager.custom_connectors().delete_custom_connector(*connector_id);
    // The stored definition is deleted before the manager forgets the name; the answer then
    // carries no status, only deleted: true.
    if (manager.contains(name)) manager.unregister(name);
    co_return json::object{{"message", "Custom connector '" + connector->display_name() + "' deleted"}, {"deleted", true}};
  }
  co_await connector->stop();
  connector->clear_config();
  co_return json::object{{"message", connector->display_name() + " disconnected"}, {"status", connector->status()}};
}

awaitable<Result> create_custom_connector(Call& call, const AppState& state) {
  const auto& body = call.body<CustomConnectorCreate>();
  auto& manager = require_manager(state);
  connectors::CustomConnectorRequest wanted{body.connector_id, body.display_name, body.description, body.base_url,
                                       body.auth_type};
  // Empty mappings are passed as absent.
  if (!body.credentials.values.empty()) wanted.credentials = body.credentials.values;
  if (!body.default_headers.values.empty()) wanted.default_headers = body.default_headers.values;
  // A failed creation or a missing connector gives 400 with the store's message, and nothing is
  // registered.
  auto [success, message, connector] = manager.custom_connectors().create_custom_connector(wanted);
  if (!success || !connector) throw HttpError(400, message);
  manager.register_connector(connector);
  co_return json::object{{"message", message}, {"connector", connector->status()}};
}

awaitable<Result> authorize_connector(Call& call, const AppState& state) {
  auto connector = find_connector(call, state);
  connectors::OAuthAuthorizer* oauth = connector->oauth();
  // A connector without an OAuth authorizer is refused with 400 before any grant starts.
  if (!oauth) throw HttpError(400, connector->display_name() + " does not support OAuth");
  json::object result = co_await oauth->authorize();
  result["status"] = connector->status();
  co_return result;
}

}  // namespace ostrel::gateway::routes
