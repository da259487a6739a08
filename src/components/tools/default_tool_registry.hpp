#pragma once
// The gateway's tool registry: the built-in tools, then every custom tool stored on disk, then
// the tools registered while the gateway runs.
#include "components/platform/platform.hpp"
#include "components/tools/subprocess_manager.hpp"
#include "components/tools/tool_registry.hpp"

#include <memory>
#include <vector>

namespace ostrel::tools {

class DefaultToolRegistry : public ToolRegistry {
 public:
  explicit DefaultToolRegistry(std::vector<std::shared_ptr<Tool>> tools = {});

  std::vector<std::string> list_tools() override;
  boost::json::value get_tool_info() override;
  std::shared_ptr<Tool> get(std::string_view name) override;
  void register_tool(std::shared_ptr<Tool> tool) override;
  bool unregister(std::string_view name) override;

 private:
  std::vector<std::shared_ptr<Tool>> tools_;
};

// The registry the gateway starts with: the built-in tools sharing `manager`, and every custom
// tool stored in the custom tools folder (see custom_tool_store.hpp) as "custom_<name>".
std::shared_ptr<DefaultToolRegistry> build_tool_registry(std::shared_ptr<SubprocessManager> manager,
                                                         std::shared_ptr<const platform::Platform> platform);

}  // namespace ostrel::tools
