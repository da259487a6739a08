#pragma once
// The listening loop the Telegram and Discord bridges share: it runs on the event loop, reads
// new messages from the service, hands each to the agent side and sends the answer, waits longer
// after each failure (1 s doubling up to a minute), and ends promptly when stopped.
//
// Each start begins a listening session of its own. A stop ends the current session at once:
// the bridge no longer counts as listening, what the session has in flight (a long poll, an
// answer being sent) is abandoned, and nothing it still finishes afterwards acts. Nothing but a
// start begins listening again; a session also ends by itself once its connector is no longer
// configured, so a bridge never keeps retrying without its settings.
#include "components/connectors/connector.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::connectors {

struct BridgeTiming {
  std::chrono::seconds long_poll{25};             // how long one Telegram read may wait for news
  std::chrono::milliseconds interval{3'000};      // between two reads of a Discord channel
  std::chrono::milliseconds backoff_first{1'000};
  std::chrono::milliseconds backoff_max{60'000};
};

// What a bridge answers when no agent is there to answer.
inline constexpr const char* kAgentNotRunning =
    "Ostrel's agent is not running right now, so this message cannot be answered. Start Ostrel's agent and try again.";

class PollingBridge : public Bridge, public std::enable_shared_from_this<PollingBridge> {
 public:
  PollingBridge(boost::asio::any_io_executor loop, std::shared_ptr<MessageResponder> responder, BridgeTiming timing);

  awaitable<void> start() override;
  // Ends the session at once; waits a moment (at most half a second) for its listener to wind
  // down, and leaves whatever is still in flight to be abandoned in the background.
  awaitable<void> stop() override;
  bool is_running() const override { return run_ != nullptr; }
  bool processing() const override { return run_ && run_->processing; }
  void abandon() override {
    if (auto run = run_) run->cancel->store(true);
  }

 protected:
  // One listening session, from its start to its stop.
  struct Run {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    bool processing = false;                            // handling a message at this moment
    bool ended = false;                                 // its listener has returned
    std::shared_ptr<boost::asio::steady_timer> pause;   // the wait between two reads, if any
    std::shared_ptr<boost::asio::steady_timer> finished;  // cancelled when the listener returns
    bool stopped() const { return cancel->load(); }
  };

  // Checks made before listening (configured, the service reachable); throws ConnectorError.
  virtual awaitable<void> prepare() = 0;
  // Whether the connector still has what listening needs; the session ends when it has not.
  virtual bool can_listen() const = 0;
  // Reads the new messages once and answers them; throws on failure. Every request it makes
  // carries `run.cancel`, and it acts on nothing once `run.stopped()`.
  virtual awaitable<void> poll_once(Run& run) = 0;
  // Tells the connector whether its bridge listens, and what last went wrong.
  virtual void report(bool listening, const std::optional<std::string>& error) = 0;
  virtual std::string service() const = 0;

  // The agent's answer to `message`, or the text that says the agent is not running.
  awaitable<std::string> answer(IncomingMessage message);
  // Waits `delay`, or less when the session is stopped meanwhile.
  awaitable<void> pause(Run& run, std::chrono::milliseconds delay);

  // Marks the session as handling a message for as long as it lives.
  struct Busy {
    explicit Busy(Run& run) : flag(run.processing) { flag = true; }
    ~Busy() { flag = false; }
    bool& flag;
  };

  BridgeTiming timing_;

 private:
  awaitable<void> listen(std::shared_ptr<Run> run);

  boost::asio::any_io_executor loop_;
  std::shared_ptr<MessageResponder> responder_;
  std::shared_ptr<Run> run_;  // the current session; null while not listening
  std::uint64_t stops_ = 0;   // counts stops, so a start that a stop overtook does not listen
};

}  // namespace ostrel::connectors
