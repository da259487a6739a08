#pragma once
// What a scheduled job's action needs from the tools: run one by name with JSON arguments.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <utility>

namespace ostrel::scheduler {

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // The tool's result, or nullopt when no tool of that name is registered. A tool that fails
  // throws; the message is recorded as the run's error.
  virtual boost::asio::awaitable<std::optional<boost::json::value>> run_tool(std::string name,
                                                                            boost::json::object arguments) = 0;

  // The output a run records: a text result as the text itself, any other result as its JSON
  // text; nullopt and failures as run_tool. By default run_tool's value written as JSON; a runner
  // whose tools keep the JSON text they wrote (with integers beyond 64 bits, say) gives that text.
  virtual boost::asio::awaitable<std::optional<std::string>> run_tool_output(std::string name,
                                                                             boost::json::object arguments) {
    std::optional<boost::json::value> result = co_await run_tool(std::move(name), std::move(arguments));
    if (!result) co_return std::nullopt;
    co_return result->is_string() ? std::string(result->get_string()) : boost::json::serialize(*result);
  }
};

}  // namespace ostrel::scheduler
