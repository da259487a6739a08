#pragma once
// The gateway's connector manager: the built-in connectors (Telegram, Discord, WhatsApp, Gmail,
// Google Calendar) and the stored custom API connectors, with the bridges of the three
// messaging services, all kept under $HOME/.ostrel/connectors.
#include "components/connectors/connector.hpp"
#include "components/connectors/custom_api.hpp"
#include "components/connectors/polling_bridge.hpp"
#include "components/platform/platform.hpp"
#include "base/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace ostrel::connectors {

class DefaultConnectorManager : public ConnectorManager {
 public:
  explicit DefaultConnectorManager(std::shared_ptr<CustomConnectorManager> custom) : custom_(std::move(custom)) {}

  json::array list_all() const override;
  std::shared_ptr<Connector> get(const std::string& name) const override;
  // A connector of a name already registered replaces it.
  void register_connector(std::shared_ptr<Connector> connector) override;
  bool contains(const std::string& name) const override { return get(name) != nullptr; }
  void unregister(const std::string& name) override;
  CustomConnectorManager& custom_connectors() override { return *custom_; }

  // Every registered connector, in registration order.
  const std::vector<std::shared_ptr<Connector>>& all() const { return connectors_; }

 private:
  std::shared_ptr<CustomConnectorManager> custom_;
  std::vector<std::shared_ptr<Connector>> connectors_;
};

struct ConnectorSetup {
  boost::asio::any_io_executor loop;  // the bridges listen here
  base::WorkerPool& pool;             // blocking work; requests to the services run on `loop`
  std::shared_ptr<const platform::Platform> platform;
  std::filesystem::path dir;          // ConnectorStore::default_dir(home)
  std::shared_ptr<MessageResponder> responder;  // the agent side; null when there is none
  BridgeTiming timing = {};
  std::chrono::seconds authorization_wait = std::chrono::minutes(5);
};

struct ConnectorServices {
  std::shared_ptr<DefaultConnectorManager> manager;
  std::shared_ptr<Bridges> bridges;
};

ConnectorServices build_connectors(const ConnectorSetup& setup);

// Starts every configured connector whose auto-start flag is on: the bridge of a bridged
// service, the connector itself otherwise. A failure is logged and the others still start.
awaitable<void> start_auto_start_connectors(const DefaultConnectorManager& manager, const Bridges& bridges);

}  // namespace ostrel::connectors
