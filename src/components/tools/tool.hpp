#pragma once
// A tool the agent may call: its information record for the user interface and the agent, and
// the call itself with JSON arguments.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json_text.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel::tools {

class SubprocessManager;

// A call of a tool that could not do its work; the text says why, for the user and the agent.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run of a tool gives: its JSON value, and the JSON text of that value. Where the tool
// wrote its result as text (a script prints it), the text is kept as written: it holds what the
// value cannot, such as an integer beyond 64 bits or a number with more digits than a double.
struct ToolResult {
  boost::json::value value;
  std::string text;

  // The result as a run's output is recorded: a text result as the text itself, any other as its
  // JSON text.
  std::string output() const { return value.is_string() ? std::string(value.get_string()) : text; }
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
  // Runs the tool as run() does and gives the result with its JSON text. By default the text is
  // the value written as JSON; a tool that receives its result as text gives that text.
  virtual boost::asio::awaitable<ToolResult> run_with_text(boost::json::object args) {
    boost::json::value value = co_await run(std::move(args));
    std::string text = base::to_json(value);
    co_return ToolResult{std::move(value), std::move(text)};
  }
  // The subprocess manager the tool starts its child processes through, when it has one, so other
  // tools can share it.
  virtual std::shared_ptr<SubprocessManager> subprocess_manager() const { return nullptr; }
};

}  // namespace ostrel::tools
