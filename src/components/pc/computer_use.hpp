#pragma once
// The computer-use agent: a model that operates the desktop from screenshots, step by step.
#include <cstdint>
#include <string>

namespace ostrel::pc {

class ComputerUseAgent {
 public:
  virtual ~ComputerUseAgent() = default;
  virtual bool is_running() const = 0;
  virtual std::int64_t iteration_count() const = 0;
  virtual std::string model() const = 0;
  virtual std::int64_t max_iterations() const = 0;
};

}  // namespace ostrel::pc
