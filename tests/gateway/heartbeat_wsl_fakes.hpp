#pragma once
// Recording fakes of the heartbeat and keep-alive for the route tests, and the real router over
// them with a real configuration in a temporary home and a platform the test sets.
#include "gateway/app_state.hpp"
#include "gateway/router.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gateway::testing {

namespace json = boost::json;

struct FakeHeartbeat : heartbeat::Heartbeat {
  std::vector<std::string> calls;
  bool is_running = false;
  config::HeartbeatSection given;  // the settings of the last update_config

  // Shaped as the default heartbeat reports itself, from the settings it was last given.
  heartbeat::HeartbeatStatus status() override {
    return {.enabled = given.enabled,
            .running = is_running,
            .interval_seconds = given.interval_seconds,
            .quiet_hours_start = given.quiet_hours_start,
            .quiet_hours_end = given.quiet_hours_end,
            .max_consecutive = given.max_consecutive};
  }
  bool running() const override { return is_running; }
  void update_config(const config::HeartbeatSection& settings) override {
    calls.push_back("update_config");
    given = settings;
  }
  void start() override {
    calls.push_back("start");
    is_running = true;
  }
  void stop() override {
    calls.push_back("stop");
    is_running = false;
  }
};

struct FakeKeepAlive : keep_alive::KeepAlive {
  std::vector<std::string> calls;
  bool holds = false;
  void enable() override {
    calls.push_back("enable");
    holds = true;
  }
  void disable() override {
    calls.push_back("disable");
    holds = false;
  }
  bool active() const override { return holds; }
  std::string system() const override { return "Linux"; }
};

class HeartbeatWslRoutes : public ::testing::Test {
 protected:
  ostrel::testing::TempHome temp_home_{"ostrel-heartbeat-wsl"};

  void SetUp() override {
    state_->config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
    state_->heartbeat = heartbeat_;
    state_->keep_alive = keep_alive_;
    state_->platform = platform_;
  }

  ostrel::testing::TestClient client() {
    router_ = create_router([state = state_] { return state; });
    return ostrel::testing::TestClient(router_);
  }
  // The configuration as saved on disk.
  config::OstrelConfig saved() const { return config::OstrelConfig::load(); }

  std::shared_ptr<FakeHeartbeat> heartbeat_ = std::make_shared<FakeHeartbeat>();
  std::shared_ptr<FakeKeepAlive> keep_alive_ = std::make_shared<FakeKeepAlive>();
  std::shared_ptr<ostrel::testing::FakePlatform> platform_ = std::make_shared<ostrel::testing::FakePlatform>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  http::Router router_;
};

}  // namespace ostrel::gateway::testing
