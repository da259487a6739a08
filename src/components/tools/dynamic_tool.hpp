#pragma once
// A custom tool: a Python script "tool.py" that defines main(args) -> dict. Each call starts the
// configured Python interpreter on a small runner that imports the script, calls main with the
// JSON arguments and prints the JSON result; what the script prints itself goes to the error
// stream, so it never mixes with the result.
#include "components/tools/subprocess_manager.hpp"
#include "components/tools/tool.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::tools {

class DynamicTool : public Tool {
 public:
  // Registered as "custom_" + `tool_name`.
  DynamicTool(std::string tool_name, std::string tool_description, std::filesystem::path script_path,
              std::shared_ptr<SubprocessManager> subprocess_manager,
              std::chrono::milliseconds time_limit = std::chrono::seconds(60));

  std::string name() const override;
  boost::json::object info() const override;
  // Throws ToolError when the interpreter cannot start, the script fails or has no main, the
  // time limit expires (the child is killed), or the result cannot be read: not one JSON value,
  // nested deeper than base::kJsonDepthLimit, or holding a lone surrogate escape (no text).
  boost::asio::awaitable<boost::json::value> run(boost::json::object args) override;
  // The result's text is what the script printed, byte for byte.
  boost::asio::awaitable<ToolResult> run_with_text(boost::json::object args) override;
  std::shared_ptr<SubprocessManager> subprocess_manager() const override { return manager_; }

  const std::filesystem::path& script_path() const { return script_; }

  // Bytes kept of the result and of the error stream.
  static constexpr std::size_t kOutputLimit = 1024 * 1024;

 private:
  std::string tool_name_;
  std::string description_;
  std::filesystem::path script_;
  std::shared_ptr<SubprocessManager> manager_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace ostrel::tools
