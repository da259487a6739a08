/*
 * Gives the route handlers one shared logger, reusing a logger already registered under its name
 * or else cloning and registering the default one.
 */
#include "gateway/routes/log.hpp"

#include <spdlog/spdlog.h>

namespace ostrel::gateway::routes {

std::shared_ptr<spdlog::logger> routes_log() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto existing = spdlog::get(kLoggerName)) return existing;
    auto made = spdlog::default_logger()->clone(kLoggerName);
    spdlog::register_logger(made);
    return made;
  }();
  return logger;
}

}  // namespace ostrel::gateway::routes
