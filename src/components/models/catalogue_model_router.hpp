#pragma once
// The gateway's model router: the built-in model catalogue, which of its models can be used
// (their provider has a key), usage counted since start, and the routing settings.
#include "components/models/model_router.hpp"

#include <functional>
#include <map>
#include <string>

namespace ostrel::models {

class CatalogueModelRouter : public ModelRouter {
 public:
  // Whether a provider (a name of config::PROVIDER_ENV_VARS) has an API key.
  using KeyCheck = std::function<bool(const std::string& provider)>;

  CatalogueModelRouter(RoutingConfig settings, KeyCheck has_key);

  RoutingConfig& config() override { return settings_; }
  boost::json::array get_available_models() override;
  boost::json::object get_usage_stats() override;
  void record_usage(const std::string& model_id, std::int64_t input_tokens, std::int64_t output_tokens) override;

 private:
  struct Usage {
    std::int64_t calls = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    double cost = 0;
  };
  RoutingConfig settings_;
  KeyCheck has_key_;
  std::map<std::string, Usage> usage_;  // by model id
};

}  // namespace ostrel::models
