#pragma once
// The model router: which model serves workers and scheduled jobs.
#include "base/json_text.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::models {

struct RoutingConfig {
  bool cost_conscious = false;
  std::string default_worker_model = "auto";
  std::string default_scheduler_model = "auto";
  std::vector<std::string> enabled_models = {};
};

BOOST_DESCRIBE_STRUCT(RoutingConfig, (), (cost_conscious, default_worker_model, default_scheduler_model, enabled_models))

class ModelRouter {
 public:
  virtual ~ModelRouter() = default;
  // The router's own copy of the routing settings; assigned when the settings change.
  virtual RoutingConfig& config() = 0;
  // Every model the router knows, each marked whether its provider has a key.
  virtual boost::json::array get_available_models(boost::json::storage_ptr sp = {}) = 0;
  // The same list as compact JSON text.
  virtual std::string available_models_json() { return base::to_json(get_available_models()); }
  // Calls, tokens and estimated cost per model since the gateway started.
  virtual boost::json::object get_usage_stats(boost::json::storage_ptr sp = {}) = 0;
  // Called by the agent side after each model call.
  virtual void record_usage(const std::string& model_id, std::int64_t input_tokens, std::int64_t output_tokens) = 0;
};

}  // namespace ostrel::models
