#include "components/connectors/polling_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

namespace ostrel::connectors {

namespace asio = boost::asio;

PollingBridge::PollingBridge(asio::any_io_executor loop, std::shared_ptr<MessageResponder> responder,
                             BridgeTiming timing)
    : timing_(timing), loop_(std::move(loop)), responder_(std::move(responder)) {}

awaitable<void> PollingBridge::start() {
  if (running_) co_return;
  co_await prepare();
  if (running_) co_return;  // another start finished first while this one was checking
  running_ = true;
  loop_active_ = true;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  finished_ = std::make_shared<asio::steady_timer>(loop_, asio::steady_timer::time_point::max());
  report(true, std::nullopt);
  spdlog::info("{} bridge: listening", service());
  asio::co_spawn(loop_, listen(), [self = shared_from_this()](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("{} bridge: the listener ended with an error: {}", self->service(), ex.what());
    }
  });
}

awaitable<void> PollingBridge::stop() {
  if (!loop_active_) co_return;
  cancel_->store(true);
  if (pause_) pause_->cancel();
  auto finished = finished_;
  boost::system::error_code ec;
  co_await finished->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

awaitable<void> PollingBridge::listen() {
  auto self = shared_from_this();  // the bridge lives as long as its loop
  int failures = 0;
  while (!stopping()) {
    std::optional<std::string> failed;
    try {
      co_await poll_once();
      failures = 0;
    } catch (const std::exception& e) {
      failed = e.what();
    }
    if (!failed || stopping()) continue;
    auto delay = std::min(timing_.backoff_max, timing_.backoff_first * (1 << std::min(failures, 10)));
    ++failures;
    report(true, *failed);
    spdlog::warn("{} bridge: {}; trying again in {} ms", service(), *failed, delay.count());
    co_await pause(delay);
  }
  running_ = false;
  loop_active_ = false;
  report(false, std::nullopt);
  spdlog::info("{} bridge: stopped", service());
  finished_->cancel();
}

awaitable<std::string> PollingBridge::answer(IncomingMessage message) {
  if (!responder_) co_return std::string(kAgentNotRunning);
  co_return co_await responder_->reply(std::move(message));
}

awaitable<void> PollingBridge::pause(std::chrono::milliseconds delay) {
  if (stopping()) co_return;
  auto timer = std::make_shared<asio::steady_timer>(loop_, delay);
  pause_ = timer;
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (pause_ == timer) pause_.reset();
}

}  // namespace ostrel::connectors
