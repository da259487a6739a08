#pragma once
// What the built-in connectors share: settings kept in their own file, secrets shown only as
// set or not set, the auto-start flag, the last error, and requests to the service awaited on the
// event loop.
#include "components/connectors/connector.hpp"
#include "components/connectors/connector_store.hpp"
#include "components/net/http_client.hpp"
#include "base/worker_pool.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::connectors {

// A setting whose name ends in "_url" (api_base_url, auth_url, token_url) is an address: an
// absolute http(s) URL with a host when set, shown with its password masked.
struct Setting {
  std::string name;
  bool secret = false;         // never shown, never logged
  bool required = false;       // needed before the connector counts as configured
  std::string default_value;   // used while the user has not set it
};

inline bool is_url_setting(std::string_view name) { return name.ends_with("_url"); }

// The longest setting value stored: tokens, ids and addresses are far shorter.
inline constexpr std::size_t kMaxSettingBytes = 16 * 1024;

struct ConnectorInfo {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<Setting> settings;
};

class StoredConnector : public Connector {
 public:
  StoredConnector(ConnectorInfo info, std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool);

  std::string name() const override { return info_.name; }
  std::string display_name() const override { return info_.display_name; }
  json::object status() const override;
  // Known settings only; a number is kept as its text; an empty text for a secret keeps the
  // stored secret (the user interface never has it to send back); null removes a setting.
  // Throws ConnectorError for a value of the wrong kind, a text of more than one line (CR, LF or
  // NUL) or an address that breaks the URL rule;
  // nothing is then changed. Every change is stored before it takes effect in memory.
  void save_config(const json::object& config) override;
  bool is_configured() const override;
  // Checks the connection; refuses to start when it fails.
  awaitable<void> start() override;
  awaitable<void> stop() override;
  void clear_config() override;
  bool auto_start() const override { return auto_start_; }
  void set_auto_start(bool enabled) override;

  // The bridge of this connector reports whether it listens, and what last went wrong.
  void set_listening(bool listening) { listening_ = listening; }
  void note_error(std::string text) { last_error_ = redact_secrets(std::move(text)); }

  // A setting's value, or its default when the user has not set it.
  std::string setting(const std::string& name) const;

 protected:
  // Members of status() that only this kind of connector has.
  virtual void add_status(json::object& status) const { (void)status; }
  // Whether the connector has a bridge (its status then says whether it listens).
  virtual bool bridged() const { return false; }

  // Records the outcome of a test: connected or not, and the error text.
  json::object tested(json::object result);
  // `text` with every stored secret replaced by "****".
  std::string redact_secrets(std::string text) const;
  // The base address of the service: the api_base_url setting without a trailing "/". Throws
  // ConnectorError when the stored value is not an http(s) URL.
  std::string base_url() const;

  // Tokens the connector obtained itself (OAuth), kept in the same file.
  const json::object& tokens() const { return tokens_; }
  void store_tokens(json::object tokens);

  awaitable<net::HttpResponse> fetch(net::HttpRequest request);

  base::WorkerPool& pool_;

 private:
  void persist(const json::object& config, bool auto_start, const json::object& tokens) const;
  const Setting* find_setting(std::string_view name) const;

  ConnectorInfo info_;
  std::shared_ptr<const ConnectorStore> store_;
  json::object config_;
  json::object tokens_;
  bool auto_start_ = false;
  std::optional<bool> connected_;
  bool listening_ = false;
  std::optional<std::string> last_error_;
};

}  // namespace ostrel::connectors
