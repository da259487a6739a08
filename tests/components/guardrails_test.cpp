// The guardrail tiers and the default guardrails: the tier kept in the configuration, approvals
// held until decided, and the audit log in SQLite.
#include "components/guardrails/default_guardrails.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/temp_home.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using namespace ostrel::guardrails;
using ostrel::config::OstrelConfig;

TEST(Tiers, AreNamedByTheirValuesInOrderOfIncreasingFreedom) {
  EXPECT_EQ(Tier("supervised"), Tier::supervised());
  EXPECT_EQ(Tier("autonomous").label(), "Autonomous");
  // Parsing is exact: an empty string, a capitalised label and a trailing space are all rejected.
  for (const char* text : {"", "Balanced", "balanced ", "unknown"}) EXPECT_THROW(Tier{text}, InvalidTier) << text;
  json::array info = get_tier_info();
  ASSERT_EQ(info.size(), 3u);
  std::vector<std::string> values;
  for (const auto& tier : info) {
    // Each tier entry has exactly three keys, one of them a non-empty description.
    EXPECT_EQ(tier.as_object().size(), 3u);
    EXPECT_FALSE(tier.at("description").as_string().empty());
    values.emplace_back(tier.at("value").as_string());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"supervised", "balanced", "autonomous"}));
}

class DefaultGuardrailsTest : public ::testing::Test {
 protected:
  // home_ is initialised from temp_home_, so temp_home_ must stay declared above it.
  ostrel::testing::TempHome temp_home_{"ostrel-guardrails"};
  const std::filesystem::path home_ = temp_home_.path();

  void SetUp() override {
    // The configuration and the audit database are both resolved under the temporary home that
    // temp_home_ provides.
    config_ = std::make_shared<OstrelConfig>(OstrelConfig::load());
    audit_ = std::make_shared<SqliteAuditLog>(SqliteAuditLog::default_path());
    guardrails_ = std::make_shared<DefaultGuardrails>(config_, audit_);
  }
  void TearDown() override {
    // The guardrails hold the audit log, so they are released first; the log is then closed here
    // rather than by member destruction.
    guardrails_.reset();
    audit_.reset();
  }

  // Starts an approval request and runs the loop until it is waiting.
  std::future<bool> request(std::chrono::steady_clock::duration timeout) {
    // use_future lets the test read the decision later, and poll runs only handlers that are
    // already ready, so the coroutine reaches its wait and registers the pending approval without
    // blocking.
    auto done = boost::asio::co_spawn(io_, guardrails_->request_approval("shell", {{"cmd", "ls"}}, "runs a command", timeout),
                                      boost::asio::use_future);
    io_.poll();
    return done;
  }
  std::vector<std::string> audit_decisions() {
    std::vector<std::string> decisions;
    audit_->flush();  // entries are written on the log's own thread
    // recent returns entries newest first, so the decisions come back in reverse order of
    // recording.
    for (const auto& entry : audit_->recent(50, 0)) decisions.push_back(entry.decision);
    return decisions;
  }

  boost::asio::io_context io_;
  std::shared_ptr<OstrelConfig> config_;
  std::shared_ptr<SqliteAuditLog> audit_;
  std::shared_ptr<DefaultGuardrails> guardrails_;
};

TEST_F(DefaultGuardrailsTest, TheTierSurvivesARestart) {
  // A fresh configuration starts at balanced.
  EXPECT_EQ(guardrails_->tier(), Tier::balanced());
  guardrails_->set_tier(Tier::supervised());
  // A second instance reads a newly loaded configuration, so supervised can only appear there if
  // set_tier saved it.
  DefaultGuardrails restarted(std::make_shared<OstrelConfig>(OstrelConfig::load()), audit_);
  EXPECT_EQ(restarted.tier(), Tier::supervised());
  EXPECT_EQ(restarted.get_status().tier, "supervised");
}

TEST_F(DefaultGuardrailsTest, TierThatCannotBeSavedStaysAsItWas) {
  fs::remove_all(home_ / ".ostrel");
  // Replacing the .ostrel folder with a plain file makes saving fail; the in-memory tier must then
  // stay balanced.
  std::ofstream(home_ / ".ostrel") << "not a folder";
  EXPECT_ANY_THROW(guardrails_->set_tier(Tier::autonomous()));
  EXPECT_EQ(guardrails_->tier(), Tier::balanced());
}

TEST_F(DefaultGuardrailsTest, AnApprovalWaitsForTheUsersDecision) {
  // The one-hour timeout keeps the request waiting until resolve_approval ends it.
  auto denied = request(1h);
  json::array pending = guardrails_->pending_approvals();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].at("tool_name"), "shell");
  std::string id(pending[0].at("id").as_string());
  EXPECT_FALSE(guardrails_->resolve_approval("unknown", true));
  ASSERT_TRUE(guardrails_->resolve_approval(id, false));
  EXPECT_FALSE(guardrails_->resolve_approval(id, true));  // decided once only
  // The coroutine resumes only when the loop runs after the decision.
  io_.run();
  EXPECT_FALSE(denied.get());

  // run has returned because the loop ran out of work, so restart is needed before the loop can
  // poll or run again.
  io_.restart();
  auto approved = request(1h);
  ASSERT_TRUE(guardrails_->resolve_approval(std::string(guardrails_->pending_approvals()[0].at("id").as_string()), true));
  io_.run();
  EXPECT_TRUE(approved.get());
  EXPECT_TRUE(guardrails_->pending_approvals().empty());
  // Newest first: the later approval is listed before the earlier denial.
  EXPECT_EQ(audit_decisions(), (std::vector<std::string>{"approved", "denied"}));
}

TEST_F(DefaultGuardrailsTest, AnUnansweredApprovalExpiresAsDenied) {
  // With a 1 ms timeout, run blocks until the timer fires; the request then resolves false, is
  // dropped from the pending list and is audited as "expired".
  auto expired = request(1ms);
  io_.run();
  EXPECT_FALSE(expired.get());
  EXPECT_TRUE(guardrails_->pending_approvals().empty());
  EXPECT_EQ(audit_decisions(), std::vector<std::string>{"expired"});
}

// Destroying the loop destroys the suspended coroutine, and its pending entry must disappear with
// it.
TEST_F(DefaultGuardrailsTest, ARequestTornDownWithTheLoopLeavesNoPendingApproval) {
  {
    boost::asio::io_context loop;
    boost::asio::co_spawn(loop, guardrails_->request_approval("shell", {}, "", 1h), boost::asio::detached);
    loop.poll();
    ASSERT_EQ(guardrails_->pending_approvals().size(), 1u);
  }
  EXPECT_TRUE(guardrails_->pending_approvals().empty());
}

TEST_F(DefaultGuardrailsTest, AuditLogPagesNewestFirstAndCountsTheWholeLog) {
  for (int i = 1; i <= 5; ++i)
    guardrails_->record({0, {}, "tool_call", "tool" + std::to_string(i), "allowed", "balanced", {{"n", i}}});
  // Once auditing is disabled, "hidden" is not stored, so the count stays at 5.
  config_->guardrails.audit_enabled = false;
  guardrails_->record({0, {}, "tool_call", "hidden", "allowed", "balanced", {}});
  audit_->flush();

  auto names = [&](std::int64_t limit, std::int64_t offset) {
    std::vector<std::string> out;
    for (const auto& entry : audit_->recent(limit, offset)) out.push_back(entry.tool_name);
    return out;
  };
  EXPECT_EQ(names(2, 0), (std::vector<std::string>{"tool5", "tool4"}));
  // Offset 4 skips tool5 through tool2, which leaves only tool1; offset 50 is past the end and
  // gives an empty page.
  EXPECT_EQ(names(2, 4), std::vector<std::string>{"tool1"});
  EXPECT_TRUE(names(10, 50).empty());
  EXPECT_EQ(audit_->count(), 5);
  json::object entry = audit_->recent(1, 0)[0].to_dict();
  EXPECT_EQ(entry.at("details"), (json::object{{"n", 5}}));
  EXPECT_EQ(entry.at("action"), "tool_call");
}

// Another program holding the write lock on audit.db when the gateway starts: the start does not
// wait, the entries already written can be read meanwhile, and new ones are written once the lock
// is released.
TEST(AuditLogLock, HeldAtStartDelaysOnlyTheWrites) {
  ostrel::testing::TempHome home{"ostrel-audit-lock"};
  const fs::path file = home.path() / "audit.db";
  {
    SqliteAuditLog audit(file);
    audit.record({0, {}, "tool_call", "before", "allowed", "balanced", {}});
  }
  ostrel::sqlite::Database other(file);
  // BEGIN IMMEDIATE takes the write lock at once, and the CREATE TABLE gives that transaction a
  // pending write.
  other.run("BEGIN IMMEDIATE");
  other.run("CREATE TABLE held (x)");
  const auto started = std::chrono::steady_clock::now();
  SqliteAuditLog audit(file);
  // record_later only queues the entry, so the count and the newest entry still reflect "before",
  // and the open must finish within one second.
  audit.record_later({0, {}, "tool_call", "after", "allowed", "balanced", {}});
  EXPECT_EQ(audit.count(), 1);
  EXPECT_EQ(audit.recent(10, 0).at(0).tool_name, "before");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the log waited for the lock";
  // Rolling back releases the lock and discards the held table; flush then waits until the queued
  // "after" entry is written.
  other.run("ROLLBACK");
  audit.flush();
  EXPECT_EQ(audit.count(), 2);
  EXPECT_EQ(audit.recent(10, 0).at(0).tool_name, "after");
}

}  // namespace
