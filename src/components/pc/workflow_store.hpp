#pragma once
// Saved desktop workflows (multi-step action sequences the user recorded or the agent saved) and
// the built-in templates to start one from.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::pc {

class WorkflowStore {
 public:
  virtual ~WorkflowStore() = default;
  // The saved workflows: {"name", "description", "step_count", "file"} each, by name.
  virtual boost::json::array list_workflows() = 0;
  // The built-in templates: {"name", "description", "step_count"} each.
  virtual boost::json::array list_templates() = 0;
};

// Workflows as JSON files ({"name", "description", "steps": [...]}) in $HOME/.ostrel/workflows,
// the folder read at call time.
class FileWorkflowStore : public WorkflowStore {
 public:
  static std::filesystem::path default_folder();

  boost::json::array list_workflows() override;
  boost::json::array list_templates() override;
  // A template whole, steps included, or nothing for an unknown name.
  std::optional<boost::json::object> get_template(std::string_view name) const;
};

}  // namespace ostrel::pc
