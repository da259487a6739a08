#pragma once
// The registry of tools the agent may call, in a fixed order.
#include "components/tools/tool.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tools {

class ToolRegistry {
 public:
  virtual ~ToolRegistry() = default;
  // The names of the registered tools, in registry order, JSON-ready.
  virtual std::vector<std::string> list_tools() = 0;
  // The information record of every registered tool, in registry order.
  virtual boost::json::value get_tool_info() = 0;
  // The tool registered under `name`, or null.
  virtual std::shared_ptr<Tool> get(std::string_view name) = 0;
  // Adds `tool`; one already registered under its name is replaced in its place.
  virtual void register_tool(std::shared_ptr<Tool> tool) = 0;
  // Removes the tool registered under `name`; false when there was none.
  virtual bool unregister(std::string_view name) = 0;
};

}  // namespace ostrel::tools
