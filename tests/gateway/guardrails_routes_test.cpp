// The guardrail tier, tool overrides, approvals and the audit log through the real router.
#include "gateway/oversight_fakes.hpp"
#include "base/json_text.hpp"

#include <fstream>

namespace ostrel::gateway::testing {
namespace {

// The overrides are inserted shell first, then browser, and the expected body keeps that order
// rather than sorting by name. audit_enabled is set to false so the test proves the flag is read
// from the configuration.
TEST_F(OversightRoutes, GuardrailsShowTierTiersOverridesInTheirOrderAndAuditing) {
  guardrails_->current = guardrails::Tier::supervised();
  state_->config->guardrails.tool_overrides["shell"] = {.enabled = false, .require_approval = false};
  state_->config->guardrails.tool_overrides["browser"] = {.enabled = true, .require_approval = true};
  state_->config->guardrails.audit_enabled = false;
  auto r = client().get("/guardrails");
  ASSERT_EQ(r.status(), 200u);
  EXPECT_EQ(r.raw.body, base::to_json(json::object{
                            {"current_tier", "supervised"},
                            {"tier_info", guardrails::get_tier_info()},
                            {"overrides", {{"shell", {{"enabled", false}, {"require_approval", false}}},
                                           {"browser", {{"enabled", true}, {"require_approval", true}}}}},
                            {"audit_enabled", false}}));
}

TEST_F(OversightRoutes, SetTierHandsTheTierToTheServiceOrRefusesAnUnknownOne) {
  auto c = client();
  // The text has a capital letter and a trailing space, so it matches no tier name exactly and is
  // refused with 400.
  auto bad = c.put("/guardrails/tier", json::object{{"tier", "Balanced "}});
  EXPECT_EQ(bad.status(), 400u);
  // The detail echoes the sent text unchanged, trailing space included.
  EXPECT_EQ(bad.raw.body, R"({"detail":"Invalid tier: Balanced "})");
  // No call was logged and the fake's default tier (balanced) is still current, so a refused tier
  // never reaches set_tier.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(guardrails_->current, guardrails::Tier::balanced());

  auto good = c.put("/guardrails/tier", json::object{{"tier", "autonomous"}});
  EXPECT_EQ(good.status(), 200u);
  // The tier field carries the value the client sent, while the message uses the tier's label,
  // hence "Autonomous" with a capital.
  EXPECT_EQ(good.raw.body, R"({"tier":"autonomous","message":"Tier set to Autonomous"})");
  // The log entry is written by FakeGuardrails::set_tier, so this shows the route hands the tier
  // to the service exactly once.
  EXPECT_EQ(calls(), std::vector<std::string>{"set_tier(\"autonomous\")"});
}

// Every field left out of an override takes its default. A put with only tool_name gives enabled
// true and require_approval false, and a later put for the same tool replaces the stored pair.
TEST_F(OversightRoutes, OverrideDefaultsReplaceWholeAndAreSaved) {
  auto c = client();
  auto first = c.put("/guardrails/override", json::object{{"tool_name", "shell"}});
  EXPECT_EQ(first.status(), 200u);
  EXPECT_EQ(first.raw.body, R"({"tool_name":"shell","message":"Override set for shell"})");
  c.put("/guardrails/override", json::object{{"tool_name", "web"}, {"enabled", false}});
  // Enabled is missing here, so it falls back to true, giving shell {true, true} as expected
  // below.
  c.put("/guardrails/override", json::object{{"tool_name", "shell"}, {"require_approval", true}});

  json::object expected{{"shell", {{"enabled", true}, {"require_approval", true}}},
                        {"web", {{"enabled", false}, {"require_approval", false}}}};
  EXPECT_EQ(base::to_json(c.get("/guardrails").json().at("overrides")), base::to_json(expected));
  // The guardrails service is not involved; the configuration on disk has the overrides.
  EXPECT_TRUE(calls().empty());
  // Loading again from the temporary home reads what was written to disk, not the in-memory
  // configuration.
  auto reloaded = config::OstrelConfig::load();
  ASSERT_EQ(reloaded.guardrails.tool_overrides.size(), 2u);
  EXPECT_EQ(reloaded.guardrails.tool_overrides["shell"], (config::ToolOverride{true, true}));
}

TEST_F(OversightRoutes, OverrideThatCannotBeSavedIsNotShownAsSet) {
  auto c = client();
  // This save succeeds and stores shell as {false, false}, which is the value that must survive
  // the failed saves below.
  c.put("/guardrails/override", json::object{{"tool_name", "shell"}, {"enabled", false}});
  // A plain file where the settings folder should be: every save fails.
  std::filesystem::remove_all(home_ / ".ostrel");
  std::ofstream(home_ / ".ostrel") << "not a folder";

  // Resetting shell to its defaults fails to save and answers 500.
  EXPECT_EQ(c.put("/guardrails/override", json::object{{"tool_name", "shell"}}).status(), 500u);
  // A brand-new tool also fails to save, so neither a replaced entry nor an added one survives a
  // failed save.
  EXPECT_EQ(c.put("/guardrails/override", json::object{{"tool_name", "web"}}).status(), 500u);
  // Only the earlier shell entry remains, unchanged, so the in-memory overrides were not left
  // holding values that never reached disk.
  EXPECT_EQ(c.get("/guardrails").json().at("overrides"),
            (json::object{{"shell", {{"enabled", false}, {"require_approval", false}}}}));
}

// Only "a1" is known. A denial (approved false) still answers resolved true, because the 404
// depends only on whether resolve_approval finds the id.
TEST_F(OversightRoutes, ResolvingADenialSucceedsAndAnUnknownIdIs404) {
  guardrails_->known_approvals = {"a1"};
  auto c = client();
  auto denied = c.post("/approvals/resolve", json::object{{"approval_id", "a1"}, {"approved", false}});
  EXPECT_EQ(denied.status(), 200u);
  EXPECT_EQ(denied.raw.body, R"({"resolved":true,"approved":false})");
  auto unknown = c.post("/approvals/resolve", json::object{{"approval_id", "zz"}, {"approved", true}});
  // resolve_approval returns false for "zz", and the route turns that into 404 with the id in the
  // detail.
  EXPECT_EQ(unknown.status(), 404u);
  EXPECT_EQ(unknown.raw.body, R"({"detail":"Approval zz not found"})");
}

// Both routes pass the fake's canned data through. offset=100 still returns the two-entry page,
// and total is 120 from count(), not the page length of 2.
TEST_F(OversightRoutes, ApprovalsAndAuditPageAreTheServicesOwn) {
  guardrails_->pending = json::parse(R"([{"id":"a1","tool_name":"shell","arguments":{"command":"ls"},"reason":"runs a command",
                                            "tier":"balanced","created_at":"2026-01-01T10:00:00Z"}])").as_array();
  guardrails_->audit_log.page = {{7, "t7", "tool_call", "shell", "allowed", "balanced", {}},
                                 {6, "t6", "tool_call", "web", "blocked", "balanced", {{"why", "off"}}}};
  guardrails_->audit_log.total = 120;
  auto c = client();
  // The pending array is answered as the service gave it, with no reshaping.
  EXPECT_EQ(c.get("/approvals").json(), guardrails_->pending);
  auto audit = c.get("/audit?offset=100").json();
  // Entries are compared against each AuditEntry's to_dict form, in page order.
  EXPECT_EQ(audit.at("entries"), (json::array{guardrails_->audit_log.page[0].to_dict(),
                                              guardrails_->audit_log.page[1].to_dict()}));
  EXPECT_EQ(audit.at("total"), 120);
}

}  // namespace
}  // namespace ostrel::gateway::testing
