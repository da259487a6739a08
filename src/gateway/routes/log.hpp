#pragma once
// The handlers' logger, "ostrel.gateway.routes". Handlers do not log failures; it carries the
// few lines that report something the answer does not.
#include <spdlog/logger.h>

#include <memory>

namespace ostrel::gateway::routes {

inline constexpr const char* kLoggerName = "ostrel.gateway.routes";

// Made on first use with the default logger's sinks and level, and registered under its name.
std::shared_ptr<spdlog::logger> routes_log();

}  // namespace ostrel::gateway::routes
