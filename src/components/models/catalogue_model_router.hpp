#pragma once
// The gateway's model router: the built-in model catalogue, which of its models can be used
// (their provider has a key), usage counted since start, and the routing settings.
#include "components/models/model_router.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::models {

class CatalogueModelRouter : public ModelRouter {
 public:
  // The providers (names of config::PROVIDER_ENV_VARS) that have an API key now; asked once for
  // each listing of the models.
  using KeyedProviders = std::function<std::set<std::string>()>;

  CatalogueModelRouter(RoutingConfig settings, KeyedProviders keyed_providers);

  RoutingConfig& config() override { return settings_; }
  boost::json::array get_available_models(boost::json::storage_ptr sp = {}) override;
  // Kept written along with the list, so a listing costs neither building nor writing it.
  std::string available_models_json() override;
  boost::json::object get_usage_stats(boost::json::storage_ptr sp = {}) override;
  void record_usage(const std::string& model_id, std::int64_t input_tokens, std::int64_t output_tokens) override;

 private:
  struct Usage {
    std::int64_t calls = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    double cost = 0;
  };
  // The model list as last built, its text, and the keys and enabled models it was built from.
  struct ListedModels {
    std::set<std::string> keyed;
    std::vector<std::string> enabled;
    boost::json::array list;
    std::string text;
  };
  // The listing for the current keys and enabled models, built again only when they changed.
  const ListedModels& listed();
  RoutingConfig settings_;
  KeyedProviders keyed_providers_;
  std::optional<ListedModels> listed_;
  std::map<std::string, Usage> usage_;  // by model id
};

}  // namespace ostrel::models
