#pragma once
// User-defined HTTP API connectors: a base address, an authentication (none, an API key in a
// header, a bearer token or basic credentials) and headers sent with every request. Each is
// stored as "custom/<id>.json" and registered as "custom_<id>".
#include "components/connectors/connector.hpp"
#include "components/connectors/connector_store.hpp"
#include "components/net/http_client.hpp"
#include "base/worker_pool.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ostrel::connectors {

class CustomApiConnector : public Connector {
 public:
  // `definition` as stored: connector_id, display_name, description, base_url, auth_type,
  // credentials, default_headers, auto_start.
  CustomApiConnector(json::object definition, std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool);

  std::string name() const override { return "custom_" + id_; }
  std::string display_name() const override;
  json::object status() const override;
  // Changes display_name, description, base_url, auth_type, credentials or default_headers;
  // the result must still be a valid definition (ConnectorError otherwise).
  void save_config(const json::object& config) override;
  bool is_configured() const override { return true; }
  // GET of the base address: {"success", "status_code", "latency_ms"} (and "error").
  awaitable<json::object> test_connection() override;
  // The text as the JSON body {"text": ...}; params "method" (default POST) and "path" (after
  // the base address) choose the request, every other param is a further field of the body.
  // {"success", "status_code", "response"}: the service's answer, at most 64 KiB of it.
  awaitable<std::optional<json::object>> send_message(std::string text, json::object params) override;
  awaitable<void> start() override;
  awaitable<void> stop() override;
  // Forgets the credentials and headers (the definition itself is deleted by its manager).
  void clear_config() override;
  bool auto_start() const override;
  void set_auto_start(bool enabled) override;
  std::optional<std::string> connector_id() const override { return id_; }

 private:
  net::Headers headers() const;
  std::string redacted(std::string text) const;
  void persist(const json::object& definition) const;

  std::string id_;
  json::object definition_;
  std::shared_ptr<const ConnectorStore> store_;
  base::WorkerPool& pool_;
  std::optional<bool> connected_;
  std::optional<std::string> last_error_;
};

// Validates a definition; the text says what is wrong, nothing when it is valid.
std::optional<std::string> definition_problem(const json::object& definition);

class DefaultCustomConnectorManager : public CustomConnectorManager {
 public:
  DefaultCustomConnectorManager(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool)
      : store_(std::move(store)), pool_(pool) {}

  CreateResult create_custom_connector(const CustomConnectorRequest& wanted) override;
  void delete_custom_connector(const std::string& connector_id) override;
  // The connectors of every stored definition (a definition that is no longer valid is logged
  // and left out).
  std::vector<std::shared_ptr<Connector>> load_all() const;

 private:
  std::shared_ptr<const ConnectorStore> store_;
  base::WorkerPool& pool_;
};

}  // namespace ostrel::connectors
