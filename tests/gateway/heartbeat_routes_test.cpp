// The heartbeat and keep-alive routes: what they save, what they ask of the live services, what
// they refuse, and what they answer without their services.
#include "gateway/heartbeat_wsl_fakes.hpp"
#include "base/json_text.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::gateway::testing {
namespace {

using Calls = std::vector<std::string>;

// Each case fixes the saved switch, whether the loop runs and the body. For example {true, false,
// "{}"} keeps enabled true while the loop is stopped, so the route calls start after
// update_config. {false, true, enabled true} finds the loop already running and does not start it
// again.
TEST_F(HeartbeatWslRoutes, HeartbeatUpdateStartsOrStopsTheLoopOnlyOnAChangeOfState) {
  struct Case {
    bool saved_enabled;
    bool running;
    std::string body;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {true, false, "{}", {"update_config", "start"}},  // enabled but not running: started
      {false, false, "{}", {"update_config"}},
      {false, true, R"({"enabled": false})", {"update_config", "stop"}},
      {false, true, R"({"enabled": true})", {"update_config"}},  // already running: not started again
      {false, false, R"({"enabled": true, "interval_seconds": 60})", {"update_config", "start"}},
  };
  auto c = client();
  // All cases share one client and one configuration, so the saved switch and the fake's running
  // flag are reset at the top of each pass.
  for (const auto& [saved_enabled, running, body, calls] : cases) {
    state_->config->heartbeat.enabled = saved_enabled;
    heartbeat_->is_running = running;
    // The calls are cleared per case so each comparison sees only this request's calls.
    heartbeat_->calls.clear();
    auto r = c.request(http::Verb::put, "/heartbeat", body);
    ASSERT_EQ(r.status(), 200u) << body << ": " << r.raw.body;
    EXPECT_EQ(heartbeat_->calls, calls) << body;
    // The answer must equal the fake's status after the calls, so the route reads the status last.
    EXPECT_EQ(r.json(), json::value_from(heartbeat_->status())) << body;  // the status after the change
  }
  // Only the last case sends interval_seconds 60. Both the file and the settings handed to the
  // loop carry it afterwards.
  EXPECT_EQ(saved().heartbeat.interval_seconds, 60);
  EXPECT_EQ(heartbeat_->given.interval_seconds, 60);
}

TEST_F(HeartbeatWslRoutes, HeartbeatUpdateSavesGivenFieldsAndClearsQuietHoursWithEmptyText) {
  auto c = client();
  // max_consecutive 0 is accepted, so 0 is within the allowed range; the refusal test shows -1 is
  // not.
  ASSERT_EQ(c.put("/heartbeat", json::parse(R"({"quiet_hours_start": "22:00", "quiet_hours_end": "07:30",
      "max_consecutive": 0, "prompt": "Look around", "blocked_ops": ["shell", "email"]})")).status(), 200u);
  auto file = saved().heartbeat;
  EXPECT_EQ(file.quiet_hours_start, "22:00");
  EXPECT_EQ(file.quiet_hours_end, "07:30");
  EXPECT_EQ(file.max_consecutive, 0);
  EXPECT_EQ(file.prompt, "Look around");
  EXPECT_EQ(file.blocked_ops, (std::vector<std::string>{"shell", "email"}));

  // null leaves a bound as it is; "" clears it.
  ASSERT_EQ(c.put("/heartbeat", json::parse(R"({"quiet_hours_start": null, "quiet_hours_end": ""})")).status(), 200u);
  file = saved().heartbeat;
  EXPECT_EQ(file.quiet_hours_start, "22:00");
  // The cleared end is saved as absent and also handed to the loop as absent, not as an empty
  // string.
  EXPECT_EQ(file.quiet_hours_end, std::nullopt);
  EXPECT_EQ(heartbeat_->given.quiet_hours_end, std::nullopt);
  EXPECT_EQ(file.prompt, "Look around");
}

// Each body breaks one bound, and the 422 names the field and the kind of check. Interval 0 and -5
// fall below the minimum, and 2147483648 is one past the largest 32-bit signed value. Times must
// be two-digit HH:MM within 00–23 and 00–59, so "24:00", "7:30" and "07:60" fail.
TEST_F(HeartbeatWslRoutes, HeartbeatUpdateRefusesValuesTheLoopCannotRunWithAndChangesNothing) {
  struct Case {
    std::string body;
    std::string field;
    std::string type;
  };
  const std::vector<Case> cases = {
      {R"({"interval_seconds": 0})", "interval_seconds", "greater_than_equal"},
      {R"({"interval_seconds": -5})", "interval_seconds", "greater_than_equal"},
      {R"({"interval_seconds": 2147483648})", "interval_seconds", "less_than_equal"},
      {R"({"max_consecutive": -1})", "max_consecutive", "greater_than_equal"},
      {R"({"quiet_hours_start": "24:00"})", "quiet_hours_start", "string_pattern_mismatch"},
      {R"({"quiet_hours_end": "7:30"})", "quiet_hours_end", "string_pattern_mismatch"},
      {R"({"quiet_hours_end": "07:60"})", "quiet_hours_end", "string_pattern_mismatch"},
      {R"({"enabled": true, "quiet_hours_start": "late"})", "quiet_hours_start", "string_pattern_mismatch"},
  };
  auto c = client();
  for (const auto& [body, field, type] : cases) {
    auto r = c.request(http::Verb::put, "/heartbeat", body);
    ASSERT_EQ(r.status(), 422u) << body;
    const json::value answer = r.json();
    // Only the first error of the detail array is checked.
    const auto& error = answer.at("detail").as_array().at(0);
    EXPECT_EQ(error.at("loc"), (json::array{"body", json::string(field)})) << body;
    EXPECT_EQ(error.at("type"), json::string(type)) << body;
  }
  EXPECT_TRUE(heartbeat_->calls.empty());
  // The temporary home starts without a configuration file, so its absence proves no refused body
  // was written.
  EXPECT_FALSE(std::filesystem::exists(state_->config->path()));  // nothing was saved
  EXPECT_FALSE(state_->config->heartbeat.enabled);
}

// Start saves enabled true and then calls update_config and start. Stop saves enabled false and
// calls only stop. Neither checks whether the loop already runs.
TEST_F(HeartbeatWslRoutes, StartAndStopSaveTheSwitchAndAlwaysCallTheLoop) {
  auto c = client();
  heartbeat_->is_running = true;  // start is called even when it already runs
  auto r = c.post("/heartbeat/start");
  ASSERT_EQ(r.status(), 200u);
  EXPECT_EQ(heartbeat_->calls, (Calls{"update_config", "start"}));
  EXPECT_TRUE(saved().heartbeat.enabled);

  heartbeat_->calls.clear();
  heartbeat_->is_running = false;  // and stop even when it is stopped, without handing it the settings
  r = c.post("/heartbeat/stop");
  ASSERT_EQ(r.status(), 200u);
  // Stop never hands the loop the settings, so update_config is absent from the log.
  EXPECT_EQ(heartbeat_->calls, (Calls{"stop"}));
  EXPECT_FALSE(saved().heartbeat.enabled);
  EXPECT_EQ(r.json(), json::value_from(heartbeat_->status()));
}

// The enabled flag follows truthiness. Non-empty strings, non-zero numbers and non-empty arrays
// count as true. The empty string, 0.0, {}, null and a missing field count as false.
TEST_F(HeartbeatWslRoutes, KeepAliveStoresTheTruthOfWhatIsSent) {
  struct Case {
    std::string body;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {R"({"enabled": true})", true}, {"{}", false},  {R"({"enabled": "yes"})", true}, {R"({"enabled": ""})", false},
      {R"({"enabled": 2})", true},    {R"({"enabled": 0.0})", false}, {R"({"enabled": [1]})", true},
      {R"({"enabled": {}})", false},  {R"({"enabled": null})", false},
  };
  auto c = client();
  for (const auto& [body, enabled] : cases) {
    keep_alive_->calls.clear();
    auto r = c.request(http::Verb::put, "/keep-alive", body);
    ASSERT_EQ(r.status(), 200u) << body;
    // Exactly one of enable or disable is called on every request, whatever the previous state
    // was.
    EXPECT_EQ(keep_alive_->calls, Calls{enabled ? "enable" : "disable"}) << body;
    // active comes from the fake's holds flag, and platform comes from its system() answer.
    EXPECT_EQ(r.json(), (json::object{{"enabled", enabled}, {"active", enabled}, {"platform", "Linux"}})) << body;
    // The file holds a truth value, never the text or list that was sent.
    std::ifstream file(state_->config->path());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(json::parse(text.str()).at("keep_alive").at("enabled"), json::value(enabled)) << body;
  }
  // The last case sent null, so the stored switch and the fake are both off when read back.
  EXPECT_EQ(c.get("/keep-alive").json(), (json::object{{"enabled", false}, {"active", false}, {"platform", "Linux"}}));
}

// Each case removes a service or the configuration from the state and checks the status and body
// the route answers with.
TEST_F(HeartbeatWslRoutes, AnswersWithoutTheirServices) {
  struct Absent {
    std::string what;
    std::function<void(AppState&)> remove;
    http::Verb method;
    std::string target;
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
  };
  auto no_heartbeat = [](AppState& s) { s.heartbeat.reset(); };
  auto no_config = [](AppState& s) { s.config.reset(); };
  auto no_keep_alive = [](AppState& s) { s.keep_alive.reset(); };
  // The comma operator resets both pointers in one statement.
  auto neither = [](AppState& s) { s.config.reset(), s.keep_alive.reset(); };
  const std::string not_initialized = R"({"detail":"Heartbeat not initialized"})";
  const std::vector<Absent> cases = {
      {"no heartbeat", no_heartbeat, http::Verb::get, "/heartbeat", {}, 200, R"({"enabled":false,"running":false})"},
      {"no heartbeat", no_heartbeat, http::Verb::put, "/heartbeat", "{}", 500, not_initialized},
      {"no config", no_config, http::Verb::put, "/heartbeat", "{}", 500, not_initialized},
      {"no heartbeat", no_heartbeat, http::Verb::post, "/heartbeat/start", {}, 500, not_initialized},
      {"no heartbeat", no_heartbeat, http::Verb::post, "/heartbeat/stop", {}, 500, not_initialized},
      {"no config", no_config, http::Verb::post, "/heartbeat/stop", {}, 500, R"({"detail":"Internal Server Error"})"},
      {"neither", neither, http::Verb::get, "/keep-alive", {}, 200, R"({"enabled":false,"active":false,"platform":null})"},
      {"no keep-alive", no_keep_alive, http::Verb::put, "/keep-alive", "{}", 500,
       R"({"detail":"Keep-alive not initialized"})"},
      {"no config", no_config, http::Verb::put, "/keep-alive", "{}", 500, R"({"detail":"Keep-alive not initialized"})"},
  };
  for (const auto& [what, remove, method, target, body, status, answer] : cases) {
    // SetUp is called again to put back the configuration and services an earlier case removed.
    // The fake objects themselves persist, so their logs are cleared next.
    SetUp();
    remove(*state_);
    heartbeat_->calls.clear();
    keep_alive_->calls.clear();
    auto r = client().request(method, target, body);
    EXPECT_EQ(r.status(), status) << what << " " << target;
    EXPECT_EQ(r.json(), json::parse(answer)) << what << " " << target;
    // A refused request must not reach either fake; 200 cases are not checked this way.
    if (status == 500) EXPECT_TRUE(keep_alive_->calls.empty() && heartbeat_->calls.empty()) << what << " " << target;
  }
}

}  // namespace
}  // namespace ostrel::gateway::testing
