#pragma once
// The listening loop the Telegram and Discord bridges share: it runs on the event loop, reads
// new messages from the service, hands each to the agent side and sends the answer, waits longer
// after each failure (1 s doubling up to a minute), and ends promptly when stopped.
#include "components/connectors/connector.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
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
  awaitable<void> stop() override;
  bool is_running() const override { return running_; }
  bool processing() const override { return processing_; }
  void abandon() override {
    if (auto cancel = cancel_) cancel->store(true);
  }

 protected:
  // Checks made before listening (configured, the service reachable); throws ConnectorError.
  virtual awaitable<void> prepare() = 0;
  // Reads the new messages once and answers them; throws on failure.
  virtual awaitable<void> poll_once() = 0;
  // Tells the connector whether its bridge listens, and what last went wrong.
  virtual void report(bool listening, const std::optional<std::string>& error) = 0;
  virtual std::string service() const = 0;

  // The agent's answer to `message`, or the text that says the agent is not running.
  awaitable<std::string> answer(IncomingMessage message);
  // Waits `delay`, or less when the bridge is stopped meanwhile.
  awaitable<void> pause(std::chrono::milliseconds delay);
  bool stopping() const { return cancel_ && cancel_->load(); }
  // Set when the bridge is asked to stop; long reads give up on it.
  std::shared_ptr<const std::atomic<bool>> cancel_flag() const { return cancel_; }

  // Marks the bridge as handling a message for as long as it lives.
  struct Busy {
    explicit Busy(bool& flag) : flag(flag) { flag = true; }
    ~Busy() { flag = false; }
    bool& flag;
  };

  BridgeTiming timing_;
  bool processing_ = false;  // set by the bridge while it answers one message

 private:
  awaitable<void> listen();

  boost::asio::any_io_executor loop_;
  std::shared_ptr<MessageResponder> responder_;
  bool running_ = false;
  bool loop_active_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<boost::asio::steady_timer> finished_;  // cancelled when the loop ends
  std::shared_ptr<boost::asio::steady_timer> pause_;
};

}  // namespace ostrel::connectors
