/*
 * Keeps the registry's tools in a vector in registration order and finds each by comparing names
 * one by one. register_tool replaces a same-named tool in place, so whether a tool comes from the
 * constructor or is registered later, the registry keeps one entry per name. build_tool_registry
 * registers the built-in tools, then tool_creator, then each stored custom tool.
 */
#include "components/tools/default_tool_registry.hpp"

#include "components/tools/builtin_tools.hpp"
#include "components/tools/custom_tool_store.hpp"
#include "components/tools/dynamic_tool.hpp"

#include <algorithm>
#include <utility>

namespace ostrel::tools {

namespace json = boost::json;

DefaultToolRegistry::DefaultToolRegistry(std::vector<std::shared_ptr<Tool>> tools) {
  for (auto& tool : tools) register_tool(std::move(tool));
}

std::vector<std::string> DefaultToolRegistry::list_tools() {
  std::vector<std::string> names;
  names.reserve(tools_.size());
  for (const auto& tool : tools_) names.push_back(tool->name());
  return names;
}

json::value DefaultToolRegistry::get_tool_info() {
  json::array records;
  for (const auto& tool : tools_) records.emplace_back(tool->info());
  return records;
}

std::shared_ptr<Tool> DefaultToolRegistry::get(std::string_view name) {
  auto it = std::find_if(tools_.begin(), tools_.end(), [&](const auto& tool) { return tool->name() == name; });
  // An unknown name answers null.
  return it == tools_.end() ? nullptr : *it;
}

void DefaultToolRegistry::register_tool(std::shared_ptr<Tool> tool) {
  const std::string name = tool->name();
  auto it = std::find_if(tools_.begin(), tools_.end(), [&](const auto& known) { return known->name() == name; });
  // A replacement keeps the old tool's position in the listing order.
  if (it != tools_.end()) *it = std::move(tool);
  else tools_.push_back(std::move(tool));
}

bool DefaultToolRegistry::unregister(std::string_view name) {
  // erase_if answers how many were removed, so the result is true only when the name was known.
  return std::erase_if(tools_, [&](const auto& tool) { return tool->name() == name; }) > 0;
}

std::shared_ptr<DefaultToolRegistry> build_tool_registry(std::shared_ptr<SubprocessManager> manager,
                                                         std::shared_ptr<const platform::Platform> platform) {
  auto registry = std::make_shared<DefaultToolRegistry>(builtin_tools(manager, std::move(platform)));
  // The creator receives the registry as a weak pointer made from this shared one.
  registry->register_tool(make_tool_creator(registry, manager));
  for (const auto& stored : stored_custom_tools())
    registry->register_tool(std::make_shared<DynamicTool>(stored.name, stored.description, stored.script, manager));
  return registry;
}

}  // namespace ostrel::tools
