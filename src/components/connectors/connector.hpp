#pragma once
// Connectors link Ostrel to outside services (messaging platforms, Google APIs, user-defined
// HTTP APIs). This header is the interface the rest of the gateway sees: a connector, the
// manager that holds them by name, the component that creates custom API connectors, and the
// two-way bridges through which the user chats with Ostrel from a messaging service.
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::connectors {

namespace json = boost::json;
template <class T>
using awaitable = boost::asio::awaitable<T>;

// A failure the user can act on (not configured, refused by the service, bad definition). Its
// text never holds a token, key or password.
class ConnectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A connector that reaches its service through an OAuth grant.
class OAuthAuthorizer {
 public:
  virtual ~OAuthAuthorizer() = default;
  // Runs the whole grant (consent page, redirect, code exchange, token storage) and answers
  // {"success": true|false, ...} with an "error" text when it did not succeed.
  virtual awaitable<json::object> authorize() = 0;
};

class Connector {
 public:
  virtual ~Connector() = default;

  virtual std::string name() const = 0;  // the registered name: "telegram", "custom_weather"
  virtual std::string display_name() const = 0;
  // What the user interface shows: settings, whether configured, connected or listening, the
  // last error. Secrets appear only as set or not set.
  virtual json::object status() const = 0;
  // Stores the given settings (merged into the stored ones; a null value removes a setting).
  // Throws ConnectorError for a setting of the wrong kind, base::TooLargeToStore for one (or a
  // whole) too large to keep; nothing is stored then.
  virtual void save_config(const json::object& config) = 0;
  virtual bool is_configured() const = 0;
  virtual awaitable<json::object> test_connection() = 0;
  // `params` are the named values of the call (chat_id, to, subject, method, path ...).
  virtual awaitable<std::optional<json::object>> send_message(std::string text, json::object params) = 0;
  virtual awaitable<void> start() = 0;
  virtual awaitable<void> stop() = 0;
  // Forgets the stored settings and tokens (the auto-start flag goes with them).
  virtual void clear_config() = 0;
  virtual bool auto_start() const = 0;
  virtual void set_auto_start(bool enabled) = 0;

  // The identifier of its stored definition: custom API connectors only.
  virtual std::optional<std::string> connector_id() const { return std::nullopt; }
  // The OAuth grant of connectors that have one; null for the others.
  virtual OAuthAuthorizer* oauth() { return nullptr; }
  // Linking a phone as a device: the code to enter on the phone, and whether the link is ready.
  virtual std::optional<std::string> pairing_code() const { return std::nullopt; }
  virtual bool pairing_ready() const { return false; }
};

// What creating a custom API connector is given; absent mappings were not supplied.
struct CustomConnectorRequest {
  std::string connector_id;
  std::string display_name;
  std::string description;
  std::string base_url;
  std::string auth_type = "none";
  std::optional<json::object> credentials;      // texts by name
  std::optional<json::object> default_headers;  // texts by header name
};

struct CreateResult {
  bool success = false;
  std::string message;
  std::shared_ptr<Connector> connector;  // set on success
};

// Creates and deletes the stored definitions of custom API connectors.
class CustomConnectorManager {
 public:
  virtual ~CustomConnectorManager() = default;
  // Validates and stores the definition; the new connector is named "custom_" + its id.
  virtual CreateResult create_custom_connector(const CustomConnectorRequest& wanted) = 0;
  // Removes the stored definition; an unknown id does nothing.
  virtual void delete_custom_connector(const std::string& connector_id) = 0;
};

class ConnectorManager {
 public:
  virtual ~ConnectorManager() = default;
  // The status of every registered connector, in registration order.
  virtual json::array list_all() const = 0;
  // Null when no connector is registered under `name`.
  virtual std::shared_ptr<Connector> get(const std::string& name) const = 0;
  virtual void register_connector(std::shared_ptr<Connector> connector) = 0;
  virtual bool contains(const std::string& name) const = 0;
  virtual void unregister(const std::string& name) = 0;
  virtual CustomConnectorManager& custom_connectors() = 0;
};

// A background listener through which the user chats with Ostrel from a messaging service.
class Bridge {
 public:
  virtual ~Bridge() = default;
  // Throws ConnectorError when the bridge cannot listen (not configured, not possible here).
  virtual awaitable<void> start() = 0;
  // Ends listening at once (the answer comes within a second): what is in flight is abandoned
  // and never acts afterwards. Only a start listens again.
  virtual awaitable<void> stop() = 0;
  // True only while the bridge really listens.
  virtual bool is_running() const = 0;
  virtual bool processing() const = 0;  // handling a message at this moment
  // For the gateway's shutdown, from any thread once the event loop has ended: marks the listening
  // session given up, so nothing it still has in flight acts on the service afterwards.
  virtual void abandon() {}
};

// The one bridge of each bridged service.
struct Bridges {
  std::shared_ptr<Bridge> telegram;
  std::shared_ptr<Bridge> discord;
  std::shared_ptr<Bridge> whatsapp;

  // Whether `name` is one of the bridged services ("telegram", "discord", "whatsapp").
  static bool is_bridged(std::string_view name) {
    return name == "telegram" || name == "discord" || name == "whatsapp";
  }
  // At shutdown, once the event loop has ended: every bridge gives up what it still has in flight.
  void abandon_all() const {
    for (const auto& bridge : {telegram, discord, whatsapp})
      if (bridge) bridge->abandon();
  }
  // The bridge of a bridged service; null for other names or a bridge not built.
  Bridge* for_name(std::string_view name) const {
    if (name == "telegram") return telegram.get();
    if (name == "discord") return discord.get();
    if (name == "whatsapp") return whatsapp.get();
    return nullptr;
  }
};

// A user's message that reached a bridge from an allowed chat or channel.
struct IncomingMessage {
  std::string service;  // "telegram", "discord"
  std::string chat_id;
  std::string sender;
  std::string text;
};

// The agent side of the bridges: turns a user's message into the agent's answer.
class MessageResponder {
 public:
  virtual ~MessageResponder() = default;
  virtual awaitable<std::string> reply(IncomingMessage message) = 0;
};

}  // namespace ostrel::connectors
