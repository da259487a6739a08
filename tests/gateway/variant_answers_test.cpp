// Routes whose answer has variants give the variant that fits their state, and the test client
// holds each answer to its published oneOf. These are the variants of a gateway whose services
// are not running; the route tests of each subsystem give the others.
#include "gateway/router.hpp"
#include "base/worker_pool.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;

TEST(VariantAnswers, AGatewayWithoutItsServicesAnswersTheUnavailableVariants) {
  testing::TempHome home("variant-answers");
  auto state = std::make_shared<AppState>();
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->home_folder = home.path();
  state->platform = platform;
  base::WorkerPool pool{1};
  state->updater = std::make_shared<update::Updater>(update::Installation{.version = "1.0"}, pool, platform,
                                                     [](auto) {});
  state->updater->applying = true;  // another update is in progress
  const http::Router router = create_router([state] { return state; });
  testing::TestClient client(router);

  const struct {
    http::Verb method;
    std::string target;
    std::string variant_key;  // a key only the expected variant has, with its value
    json::value value;
  } cases[] = {
      {http::Verb::get, "/tools/details", "categories", json::object{}},
      {http::Verb::get, "/workers", "stats", json::object{}},
      {http::Verb::get, "/models", "routing", json::object{}},
      {http::Verb::get, "/keys/status", "current_provider_configured", false},
      {http::Verb::get, "/pc/status", "available", false},
      {http::Verb::get, "/pc/computer-use", "available", false},
      {http::Verb::get, "/pc/screenshot", "available", false},
      {http::Verb::post, "/conversations/cleanup", "deleted", 0},
      {http::Verb::get, "/connectors/gmail/bridge-status", "listening", false},
      {http::Verb::get, "/connectors/whatsapp/bridge-status", "whatsapp_ready", false},
      {http::Verb::get, "/wsl/setup-guide", "needed", false},
      {http::Verb::post, "/updates/apply", "error", "An update is already in progress"},
  };
  for (const auto& c : cases) {
    auto answer = c.method == http::Verb::post ? client.post(c.target) : client.get(c.target);
    ASSERT_EQ(answer.status(), 200u) << c.target << ": " << answer.raw.body;
    EXPECT_EQ(answer.json().at(c.variant_key), c.value) << c.target;
  }
}

// The computer-use agent's status, the one available variant no subsystem test gives.
TEST(VariantAnswers, ARunningComputerUseAgentAnswersItsStatus) {
  struct Agent : pc::ComputerUseAgent {
    bool is_running() const override { return true; }
    std::int64_t iteration_count() const override { return 3; }
    std::string model() const override { return "claude-sonnet"; }
    std::int64_t max_iterations() const override { return 50; }
  };
  auto state = std::make_shared<AppState>();
  state->cu_agent = std::make_shared<Agent>();
  const http::Router router = create_router([state] { return state; });
  auto answer = testing::TestClient(router).get("/pc/computer-use");
  ASSERT_EQ(answer.status(), 200u);
  EXPECT_EQ(answer.json(), json::parse(R"({"available":true,"running":true,"iterations":3,"model":"claude-sonnet",)"
                                       R"("max_iterations":50})"));
}

}  // namespace
}  // namespace ostrel::gateway
