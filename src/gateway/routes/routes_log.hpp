#pragma once
// The one logger of the route handlers, "ostrel.gateway.routes".
#include <spdlog/spdlog.h>

#include <memory>

namespace ostrel::gateway::routes {

inline std::shared_ptr<spdlog::logger> routes_log() {
  static const std::shared_ptr<spdlog::logger> log = [] {
    if (auto existing = spdlog::get("ostrel.gateway.routes")) return existing;
    auto created = spdlog::default_logger()->clone("ostrel.gateway.routes");
    spdlog::register_logger(created);
    return created;
  }();
  return log;
}

}  // namespace ostrel::gateway::routes
