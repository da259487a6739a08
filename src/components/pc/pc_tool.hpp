#pragma once
// The desktop-control tool the agent calls (mouse, keyboard, screen, windows, workflows), as the
// desktop screens see it: its workflow store.
#include "components/pc/workflow_store.hpp"

#include <memory>

namespace ostrel::pc {

class PcTool {
 public:
  virtual ~PcTool() = default;
  // The tool's workflow store, or null when it keeps none.
  virtual WorkflowStore* workflow_store() = 0;
};

// The tool as the gateway registers it when a display is available: workflows kept on disk.
class DesktopPcTool : public PcTool {
 public:
  DesktopPcTool() : workflows_(std::make_unique<FileWorkflowStore>()) {}
  WorkflowStore* workflow_store() override { return workflows_.get(); }

 private:
  std::unique_ptr<FileWorkflowStore> workflows_;
};

}  // namespace ostrel::pc
