/*
 * Keeps session ids beside weak pointers, in the order they were added; the registry never owns a
 * session. ids() skips entries whose owner has let them go, and reload_all_models prunes them.
 */
#include "components/sessions/session_registry.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

namespace ostrel::sessions {

void SessionRegistry::add(const std::string& id, std::weak_ptr<ChatSession> session) {
  // Removing first keeps one entry per id and moves a re-added id to the end.
  remove(id);
  entries_.push_back({id, std::move(session)});
}

void SessionRegistry::remove(const std::string& id) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
}

std::vector<std::string> SessionRegistry::ids() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_)
    if (!entry.session.expired()) out.push_back(entry.id);
  return out;
}

void SessionRegistry::reload_all_models() {
  std::erase_if(entries_, [](const Entry& entry) { return entry.session.expired(); });
  // Iterating a copy keeps the loop valid when a reload adds or removes entries.
  const std::vector<Entry> sessions = entries_;  // a reload may open or close sessions
  std::size_t failed = 0;
  std::optional<std::string> first_reason;
  for (const auto& entry : sessions) {
    auto session = entry.session.lock();
    if (!session) continue;
    try {
      session->reload_model();
    } catch (const std::exception& e) {
      ++failed;
      if (!first_reason) first_reason = "session " + entry.id + ": " + e.what();
    }
  }
  // With three sessions of which two fail, the message starts "2 of 3 sessions"; the count
  // includes entries that expired during the loop and were skipped.
  if (failed > 0)
    throw std::runtime_error(std::to_string(failed) + " of " + std::to_string(sessions.size()) +
                             " sessions could not reload their model (" + *first_reason + ")");
}

SessionRegistry& get_registry() {
  static SessionRegistry registry;
  return registry;
}

}  // namespace ostrel::sessions
