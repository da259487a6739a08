#pragma once
// The live chat sessions of the agent side, each with an agent of its own. The gateway reaches
// the one registry through get_registry() to make every session take up a changed model.
// Used from the event loop only.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::sessions {

// One live chat session, as the registry sees it.
class ChatSession {
 public:
  virtual ~ChatSession() = default;
  // Makes the session's agent re-read the model settings (provider, model, key).
  virtual void reload_model() = 0;
};

class SessionRegistry {
 public:
  // Adds a session under `id`, replacing one of the same id. The registry keeps it until
  // remove() or until its owner lets it go.
  void add(const std::string& id, std::weak_ptr<ChatSession> session);
  void remove(const std::string& id);
  // The ids of the sessions still alive, in the order they were added.
  std::vector<std::string> ids() const;

  // Asks every live session to reload its model. A session that fails does not stop the
  // others; afterwards one std::runtime_error says how many failed and why the first did.
  void reload_all_models();

 private:
  struct Entry {
    std::string id;
    std::weak_ptr<ChatSession> session;
  };
  std::vector<Entry> entries_;
};

// The gateway's one registry; it holds no session until the agent side opens one.
SessionRegistry& get_registry();

}  // namespace ostrel::sessions
