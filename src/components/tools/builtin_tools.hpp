#pragma once
// The tools built into the gateway, in the order the registry lists them.
#include "components/platform/platform.hpp"
#include "components/tools/subprocess_manager.hpp"
#include "components/tools/tool.hpp"
#include "components/tools/tool_registry.hpp"

#include <memory>
#include <vector>

namespace ostrel::tools {

// "filesystem": reads, writes and lists files outside the gateway's own folder. "system_info":
// facts about this computer. "subprocess": runs a program with its arguments (no
// shell) through `manager`, with a time limit, and answers its exit status and output.
std::vector<std::shared_ptr<Tool>> builtin_tools(std::shared_ptr<SubprocessManager> manager,
                                                 std::shared_ptr<const platform::Platform> platform);

// "tool_creator": stores a new custom tool the way the user interface does and registers it with
// `registry` at once, so the agent can extend itself.
std::shared_ptr<Tool> make_tool_creator(std::weak_ptr<ToolRegistry> registry,
                                        std::shared_ptr<SubprocessManager> manager);

}  // namespace ostrel::tools
