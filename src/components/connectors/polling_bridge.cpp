/*
 * Runs one listening session at a time on the event loop: start checks the service with prepare,
 * then creates a Run and spawns listen for it, and stop sets that Run's cancel flag and drops it
 * from run_. listen calls poll_once until the flag is set or can_listen fails, backing off after
 * failures with pause, whose timer stop cancels. stops_ lets a start that awaited prepare notice a
 * stop made meanwhile, and the Run's finished timer lets stop wait briefly for the listener.
 */
#include "components/connectors/polling_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

namespace ostrel::connectors {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// How long a stop waits for its session's listener to wind down before answering anyway.
constexpr auto kStopWait = 500ms;

}  // namespace

PollingBridge::PollingBridge(asio::any_io_executor loop, std::shared_ptr<MessageResponder> responder,
                             BridgeTiming timing)
    : timing_(timing), loop_(std::move(loop)), responder_(std::move(responder)) {}

awaitable<void> PollingBridge::start() {
  if (run_) co_return;
  // Read before prepare suspends: a stop made during prepare changes stops_, and this start then
  // throws instead of listening.
  const std::uint64_t stops = stops_;
  co_await prepare();
  if (stops_ != stops) throw ConnectorError("The " + service() + " bridge was stopped before it began listening");
  if (run_) co_return;  // another start finished first while this one was checking
  auto run = std::make_shared<Run>();
  // Set to the far future so it never fires by itself: only listen's cancel at its end completes a
  // wait on it.
  run->finished = std::make_shared<asio::steady_timer>(loop_, asio::steady_timer::time_point::max());
  run_ = run;
  report(true, std::nullopt);
  spdlog::info("{} bridge: listening", service());
  // The listener is not awaited here; the handler keeps the bridge alive until the listener
  // returns, and only logs its error.
  asio::co_spawn(loop_, listen(run), [self = shared_from_this()](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("{} bridge: the listener ended with an error: {}", self->service(), ex.what());
    }
  });
}

awaitable<void> PollingBridge::stop() {
  using namespace asio::experimental::awaitable_operators;
  ++stops_;
  // Emptied first, so is_running turns false at once and listen later sees run_ != run and leaves
  // the reporting to this stop.
  auto run = std::move(run_);
  run_.reset();
  if (!run) co_return;
  run->cancel->store(true);
  // Cuts a backoff or interval wait short, so the listener reaches its loop check now.
  if (run->pause) run->pause->cancel();
  report(false, std::nullopt);
  spdlog::info("{} bridge: stopped", service());
  if (run->ended) co_return;
  asio::steady_timer limit(loop_, kStopWait);
  boost::system::error_code finished_ec, limit_ec;
  auto finished = run->finished;
  // Whichever ends first: finished is cancelled when listen returns, limit after 500 ms;
  // redirect_error keeps either cancellation from throwing.
  co_await (finished->async_wait(asio::redirect_error(asio::use_awaitable, finished_ec)) ||
            limit.async_wait(asio::redirect_error(asio::use_awaitable, limit_ec)));
}

awaitable<void> PollingBridge::listen(std::shared_ptr<Run> run) {
  auto self = shared_from_this();  // the bridge lives as long as its listener
  int failures = 0;
  std::optional<std::string> ended_because;
  while (!run->stopped()) {
    if (!can_listen()) {
      ended_because = "The " + service() + " bridge stopped listening: the connector is no longer configured";
      break;
    }
    std::optional<std::string> failed;
    try {
      co_await poll_once(*run);
      failures = 0;
    } catch (const std::exception& e) {
      failed = e.what();
    }
    // A success, or a failure while stopping, goes back to the loop check without backing off.
    if (!failed || run->stopped()) continue;
    // Doubles per consecutive failure, the shift capped at 10: with 1 s and 60 s, failures 0, 1
    // and 5 give 1 s, 2 s and 32 s; 6 or more give 60 s.
    auto delay = std::min(timing_.backoff_max, timing_.backoff_first * (1 << std::min(failures, 10)));
    ++failures;
    report(true, *failed);
    spdlog::warn("{} bridge: {}; trying again in {} ms", service(), *failed, delay.count());
    co_await pause(*run, delay);
  }
  run->ended = true;
  // Also true after abandon, which sets the cancel flag without clearing run_: ended_because is
  // then empty and the plain stopped line is logged.
  if (run_ == run) {  // ended by itself, not by a stop
    run_.reset();
    report(false, ended_because);
    if (ended_because) spdlog::info("{}", *ended_because);
    else spdlog::info("{} bridge: stopped", service());
  }
  run->finished->cancel();
}

awaitable<std::string> PollingBridge::answer(IncomingMessage message) {
  if (!responder_) co_return std::string(kAgentNotRunning);
  co_return co_await responder_->reply(std::move(message));
}

awaitable<void> PollingBridge::pause(Run& run, std::chrono::milliseconds delay) {
  if (run.stopped()) co_return;
  // Kept in run.pause so stop can cancel it; redirect_error turns that cancellation into an
  // ignored error code.
  auto timer = std::make_shared<asio::steady_timer>(loop_, delay);
  run.pause = timer;
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Cleared only if no later pause has replaced it meanwhile.
  if (run.pause == timer) run.pause.reset();
}

}  // namespace ostrel::connectors
