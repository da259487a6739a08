#pragma once
// What a scheduled job's action needs from the tools: run one by name with JSON arguments.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace ostrel::scheduler {

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // The tool's result, or nullopt when no tool of that name is registered. A tool that fails
  // throws; the message is recorded as the run's error.
  virtual boost::asio::awaitable<std::optional<boost::json::value>> run_tool(std::string name,
                                                                            boost::json::object arguments) = 0;
};

}  // namespace ostrel::scheduler
