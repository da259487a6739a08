/*
 * Keeps the gateway's connectors in a list looked up by name, and assembles the standard set.
 * build_connectors opens one shared store, registers the built-in connectors and then the stored
 * custom ones. It wires the Telegram and Discord bridges to the same connector objects the manager
 * holds, so a bridge's listening state and errors show in the manager's status list.
 * start_auto_start_connectors later walks a snapshot of that list and starts each configured
 * auto-start connector, through its bridge when one exists.
 */
#include "components/connectors/default_connector_manager.hpp"

#include "components/connectors/connector_store.hpp"
#include "components/connectors/discord_bridge.hpp"
#include "components/connectors/google_connector.hpp"
#include "components/connectors/telegram_bridge.hpp"
#include "components/connectors/whatsapp_bridge.hpp"
#include "components/connectors/whatsapp_connector.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ostrel::connectors {

json::array DefaultConnectorManager::list_all() const {
  json::array out;
  // One status object per connector, in registration order; an empty manager gives an empty array.
  for (const auto& c : connectors_) out.push_back(c->status());
  return out;
}

std::shared_ptr<Connector> DefaultConnectorManager::get(const std::string& name) const {
  // A linear scan that returns the first match; register_connector keeps names unique, so there is
  // at most one.
  for (const auto& c : connectors_)
    if (c->name() == name) return c;
  return nullptr;
}

void DefaultConnectorManager::register_connector(std::shared_ptr<Connector> connector) {
  for (auto& c : connectors_)
    if (c->name() == connector->name()) {
      // Replaced in place, so the connector keeps its position in the order.
      c = std::move(connector);
      return;
    }
  connectors_.push_back(std::move(connector));
}

void DefaultConnectorManager::unregister(const std::string& name) {
  // Removes every entry of that name; an unknown name changes nothing.
  std::erase_if(connectors_, [&](const auto& c) { return c->name() == name; });
}

ConnectorServices build_connectors(const ConnectorSetup& setup) {
  auto store = std::make_shared<const ConnectorStore>(setup.dir);
  auto custom = std::make_shared<DefaultCustomConnectorManager>(store, setup.pool);
  auto manager = std::make_shared<DefaultConnectorManager>(custom);

  auto telegram = std::make_shared<TelegramConnector>(store, setup.pool);
  auto discord = std::make_shared<DiscordConnector>(store, setup.pool);
  manager->register_connector(telegram);
  manager->register_connector(discord);
  manager->register_connector(std::make_shared<WhatsAppConnector>(store, setup.pool));
  for (auto service : {GoogleService::gmail, GoogleService::calendar})
    manager->register_connector(
        std::make_shared<GoogleConnector>(service, store, setup.pool, setup.platform, setup.authorization_wait));
  // Custom connectors are registered last, so one whose name matches a built-in replaces it in the
  // manager.
  for (auto& c : custom->load_all()) manager->register_connector(std::move(c));

  auto bridges = std::make_shared<Bridges>();
  bridges->telegram = std::make_shared<TelegramBridge>(telegram, setup.loop, setup.responder, setup.timing);
  bridges->discord = std::make_shared<DiscordBridge>(discord, setup.loop, setup.responder, setup.timing);
  // Built without a connector, unlike the other two bridges.
  bridges->whatsapp = std::make_shared<WhatsAppBridge>();
  return {std::move(manager), std::move(bridges)};
}

awaitable<void> start_auto_start_connectors(const DefaultConnectorManager& manager, const Bridges& bridges) {
  const auto connectors = manager.all();  // a copy: starting may take a while
  // all() hands out a reference to the live vector, and a registration or removal made while a
  // start is awaited could invalidate iteration over it.
  for (const auto& connector : connectors) {
    if (!connector->auto_start() || !connector->is_configured()) continue;
    try {
      // A bridged service is started through its bridge; for_name gives null for the others, which
      // start on their own.
      if (Bridge* bridge = bridges.for_name(connector->name())) co_await bridge->start();
      else co_await connector->start();
      spdlog::info("connectors: {} started at launch", connector->name());
    } catch (const std::exception& e) {
      spdlog::warn("connectors: {} did not start at launch: {}", connector->name(), e.what());
    }
  }
}

}  // namespace ostrel::connectors
