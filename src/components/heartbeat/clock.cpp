#include "components/heartbeat/clock.hpp"

#include <boost/asio/system_timer.hpp>

#include <cstdint>
#include <ctime>

namespace ostrel::heartbeat {

namespace {

class SystemClock final : public Clock {
 public:
  explicit SystemClock(boost::asio::any_io_executor loop) : timer_(std::move(loop)) {}

  TimePoint now() const override { return std::chrono::system_clock::now(); }

  int local_minute_of_day(TimePoint moment) const override {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts.tm_hour * 60 + parts.tm_min;
  }

  void wake_at(TimePoint moment, std::function<void()> wake) override {
    // A wake-up whose timer already fired but has not run yet is stale once replaced: the
    // generation tells it apart.
    // The count is shared with the handler, which may run after this clock is gone.
    const std::uint64_t generation = ++*generation_;
    timer_.expires_at(moment);
    timer_.async_wait([current = generation_, generation, wake = std::move(wake)](boost::system::error_code ec) {
      if (!ec && generation == *current) wake();
    });
  }

  void cancel() override {
    ++*generation_;
    timer_.cancel();
  }

 private:
  boost::asio::system_timer timer_;
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace

std::unique_ptr<Clock> system_clock_on(boost::asio::any_io_executor loop) {
  return std::make_unique<SystemClock>(std::move(loop));
}

}  // namespace ostrel::heartbeat
