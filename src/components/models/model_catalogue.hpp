#pragma once
// The models the gateway can route to, per provider.
#include <string_view>
#include <vector>

namespace ostrel::models {

struct ModelInfo {
  std::string_view id;
  std::string_view provider;  // a provider name of config::PROVIDER_ENV_VARS
  std::string_view display_name;
  long context_window;           // tokens
  double input_cost_per_million;   // US dollars per million input tokens
  double output_cost_per_million;  // US dollars per million output tokens
  std::string_view tier;           // "fast", "balanced" or "powerful"
};

// In provider order, the strongest model of each provider's family first.
const std::vector<ModelInfo>& model_catalogue();

}  // namespace ostrel::models
