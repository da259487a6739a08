#pragma once
// Builds the application state with the gateway's embedded default services, so the program
// runs alone with no other process. State lives under $HOME/.ostrel.
#include "components/platform/platform.hpp"
#include "gateway/app_state.hpp"
#include "base/worker_pool.hpp"
#include "update/installation.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>

namespace ostrel::gateway {

// What the default services are built with.
struct ServiceContext {
  boost::asio::any_io_executor loop;  // the event loop: the services' timers run here
  base::WorkerPool& blocking;         // blocking work and outbound HTTP run here, awaited
  std::shared_ptr<const platform::Platform> platform = platform::host_platform();
  std::string python = "python3";     // the interpreter the gateway is installed with
  // How this program is installed and was started; without it there is no self-update.
  std::optional<update::Installation> installation;
};

std::shared_ptr<AppState> build_default_state(const ServiceContext& context);

}  // namespace ostrel::gateway
