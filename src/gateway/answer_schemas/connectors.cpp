// Answers of the connector registry, two-way bridge and OAuth routes.
#include "gateway/answer_schemas/answers.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

namespace {

// The connector record shared by nearly every answer in this file. Plain pairs are keys each
// status holds, and entries built with optional are keys it may leave out. "connected" is null
// rather than absent until a connection has been tried.
object connector_status() {
  return record(
      "ConnectorStatus",
      {{"name", text()},
       optional("connector_id", with_description(text(), "custom API connectors only")),
       {"display_name", text()},
       {"description", text()},
       optional("custom", boolean()),
       {"configured", boolean()},
       {"auto_start", boolean()},
       {"config", with_description(map_of(any_of({text(), list_of(text())})),
                                   "settings that are not secret; a custom connector lists its header names")},
       {"secrets_set", with_description(map_of(boolean()), "secret setting: whether it holds a value")},
       {"connected", with_description(nullable(boolean()), "null until a connection was tried")},
       optional("listening", boolean()),
       optional("authorized", with_description(boolean(), "OAuth connectors: whether tokens are stored")),
       {"last_error", nullable(text())}});
}

// Builds an untitled object from the given keys, then adds "status" as one more required property.
// This relies on fields() giving a "properties" object and a "required" array; as_object and
// as_array throw for any other kind.
object with_status(std::initializer_list<Key> keys) {
  object out = fields(keys);
  out["properties"].as_object()["status"] = connector_status();
  out["required"].as_array().emplace_back("status");
  return out;
}

}  // namespace

// The list is wrapped in a named record under "connectors".
object connectors() { return record("ConnectorList", {{"connectors", list_of(connector_status())}}); }
object connector() { return connector_status(); }
// The confirmation message extended by the connector's status.
object connector_changed() { return message({{"status", connector_status()}}); }

object connection_test() {
  return record("ConnectionTest",
                {{"success", boolean()},
                 optional("status_code", nullable(integer())),
                 optional("latency_ms", integer()),
                 optional("bot", open_object("the bot account as the service describes it (id, username)")),
                 optional("account", any_value()),
                 optional("phone_number", any_value()),
                 optional("error", text()),
                 {"status", connector_status()}});
}

object message_sent() {
  // nullable lets the route answer null instead of the record.
  return nullable(record("MessageSent",
                         {{"success", boolean()},
                          optional("status_code", nullable(integer())),
                          optional("message_id", any_value()),
                          optional("response", with_description(any_value(), "the service's answer: JSON, or its text"))  ,
                          optional("truncated", boolean()),
                          optional("error", text())}));
}

object bridge_changed() { return message({{"status", connector_status()}, optional("listening", boolean())}); }

object bridge_status() {
  // Two alternatives; the WhatsApp one adds the pairing code and whether the bridge is ready.
  return one_of({record("BridgeStatus", {{"listening", boolean()}, {"processing", boolean()}, {"auto_start", boolean()}}),
                 // WhatsApp pairs by a code shown to the user.
                 record("WhatsAppBridgeStatus", {{"listening", boolean()},
                                                 {"processing", boolean()},
                                                 {"auto_start", boolean()},
                                                 {"pairing_code", nullable(text())},
                                                 {"whatsapp_ready", boolean()}})});
}

object auto_start_set() { return message({{"auto_start", boolean()}, {"status", connector_status()}}); }

object connector_removed() {
  // Each alternative gets its own title so the two can be told apart in the API document.
  object disconnected = message({{"status", connector_status()}});
  disconnected["title"] = "ConnectorDisconnected";
  // A custom connector is deleted altogether.
  object deleted = message({{"deleted", constant(true)}});
  deleted["title"] = "CustomConnectorDeleted";
  return one_of({std::move(disconnected), std::move(deleted)});
}

object custom_connector_created() { return message({{"connector", connector_status()}}); }

object authorization() {
  // The three result keys, with status added as required by with_status.
  return with_status({{"success", boolean()}, optional("message", text()), optional("error", text())});
}

}  // namespace ostrel::gateway::answers
