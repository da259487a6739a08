/*
 * Implements the guardrails over the shared configuration and the SQLite audit log. The tier is
 * read from and saved to the configuration. Each approval request sits in the shared pending_ list
 * with a timer that request_approval waits on. resolve_approval takes the entry off the list,
 * stores the decision and cancels the timer, which wakes the waiting coroutine. If the deadline
 * comes first, the decision stays empty and counts as denied. Either way, the outcome goes to the
 * audit log through record.
 */
#include "components/guardrails/default_guardrails.hpp"

#include "components/sqlite/database.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <random>

namespace ostrel::guardrails {

namespace asio = boost::asio;
namespace json = boost::json;

DefaultGuardrails::DefaultGuardrails(std::shared_ptr<config::OstrelConfig> config, std::shared_ptr<SqliteAuditLog> audit)
    : config_(std::move(config)), audit_(std::move(audit)) {}

GuardrailsStatus DefaultGuardrails::get_status() {
  Tier current = tier();
  return {std::string(current.value()), std::string(current.label()), static_cast<std::int64_t>(pending_->size()),
          config_->guardrails.audit_enabled};
}

Tier DefaultGuardrails::tier() const {
  try {
    return Tier(config_->guardrails.tier);
  } catch (const InvalidTier&) {
    return Tier::balanced();
  }
}

// The field is changed before save() is called and put back if save() throws, so a failed save
// leaves the tier as it was.
void DefaultGuardrails::set_tier(Tier tier) {
  std::string previous = config_->guardrails.tier;
  config_->guardrails.tier = std::string(tier.value());
  try {
    config_->save();
  } catch (...) {
    config_->guardrails.tier = std::move(previous);
    throw;
  }
}

json::array DefaultGuardrails::pending_approvals() {
  json::array list;
  for (const auto& p : *pending_) list.push_back(p->info);
  return list;
}

// Erasing here means a second decision for the same id returns false. The shared_ptr copy keeps
// the entry alive past the erase. The decision is set before cancel, so the woken coroutine finds
// it.
bool DefaultGuardrails::resolve_approval(const std::string& approval_id, bool approved) {
  auto it = std::find_if(pending_->begin(), pending_->end(), [&](const auto& p) { return p->id == approval_id; });
  if (it == pending_->end()) return false;
  std::shared_ptr<Pending> pending = *it;
  pending_->erase(it);
  pending->decision = approved;
  pending->wake.cancel();
  return true;
}

asio::awaitable<bool> DefaultGuardrails::request_approval(std::string tool_name, json::object arguments,
                                                          std::string reason,
                                                          std::chrono::steady_clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  std::string id = new_id();
  auto pending = std::make_shared<Pending>(Pending{id, {}, asio::steady_timer(executor), std::nullopt});
  pending->info = json::object{{"id", id},
                               {"tool_name", tool_name},
                               {"arguments", arguments},
                               {"reason", reason},
                               {"tier", tier().value()},
                               {"created_at", sqlite::timestamp_text(std::chrono::system_clock::now())}};
  pending->wake.expires_after(timeout);
  pending_->push_back(pending);
  // Off the list however this ends: decided, expired, or the loop torn down while waiting.
  struct Unlist {
    std::shared_ptr<PendingList> list;
    std::shared_ptr<Pending> entry;
    // std::erase removes nothing when resolve_approval already took the entry off, so both paths
    // can run.
    ~Unlist() { std::erase(*list, entry); }
  } unlist{pending_, pending};

  boost::system::error_code ec;
  // The error is captured rather than thrown, because cancellation is how a decision arrives.
  co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Woken by resolve_approval (cancelled, decision set) or by the deadline (no decision).
  const char* outcome = !pending->decision ? "expired" : *pending->decision ? "approved" : "denied";
  // tier() is read again here, so the entry names the tier in force when the wait ended, which may
  // differ from the one in info.
  record(AuditEntry{0, {}, "approval", tool_name, outcome, std::string(tier().value()),
                    json::object{{"approval_id", id}, {"arguments", std::move(arguments)}, {"reason", reason}}});
  co_return pending->decision.value_or(false);
}

void DefaultGuardrails::record(AuditEntry entry) {
  if (!config_->guardrails.audit_enabled) return;
  audit_->record_later(std::move(entry));
}

std::string DefaultGuardrails::new_id() {
  // Random, so a stale browser tab cannot decide a newer request by guessing the next number.
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  // Draws until the 16 hex digits match no waiting request, so ids are unique among pending
  // approvals.
  do {
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  } while (std::any_of(pending_->begin(), pending_->end(), [&](const auto& p) { return p->id == text; }));
  return text;
}

}  // namespace ostrel::guardrails
