#pragma once
// A tool the agent may call: its information record for the user interface and the agent, and
// the call itself with JSON arguments.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel::tools {

class SubprocessManager;

// A call of a tool that could not do its work; the text says why, for the user and the agent.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Tool {
 public:
  virtual ~Tool() = default;
  // The name the registry knows the tool by.
  virtual std::string name() const = 0;
  // The information record: "name", "description", "parameters" (a JSON Schema object) and
  // "source" ("builtin" or "custom").
  virtual boost::json::object info() const = 0;
  // Runs the tool with `args` (fitting "parameters") and answers its JSON result. Throws ToolError.
  virtual boost::asio::awaitable<boost::json::value> run(boost::json::object args) = 0;
  // The subprocess manager the tool starts its child processes through, when it has one, so other
  // tools can share it.
  virtual std::shared_ptr<SubprocessManager> subprocess_manager() const { return nullptr; }
};

}  // namespace ostrel::tools
