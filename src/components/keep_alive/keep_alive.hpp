#pragma once
// Keep-alive: keeps the computer from going to sleep while it is enabled, by holding the
// platform's own sleep inhibitor.
#include <string>

namespace ostrel::keep_alive {

class KeepAlive {
 public:
  virtual ~KeepAlive() = default;
  // Takes the inhibitor and returns at once: active() turns true when the platform confirms the
  // hold. Where the platform has none, active() stays false.
  virtual void enable() = 0;
  // Releases the inhibitor.
  virtual void disable() = 0;
  // True only while the inhibitor really holds.
  virtual bool active() const = 0;
  // The platform it works on: "Linux", "Darwin" or "Windows".
  virtual std::string system() const = 0;
};

}  // namespace ostrel::keep_alive
