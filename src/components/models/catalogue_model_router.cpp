/*
 * Lists the built-in catalogue with flags for whether each model is available and enabled, and
 * tallies calls, tokens and estimated cost for each model since start. listed() caches both the
 * JSON list and its text, and both listing methods read from that cache. The cache is rebuilt
 * whenever the keyed providers or enabled_models differ from the ones it was built from.
 * record_usage and get_usage_stats share usage_, an in-memory map that starts empty with each
 * router.
 */
#include "components/models/catalogue_model_router.hpp"

#include "components/models/model_catalogue.hpp"

#include <algorithm>

namespace ostrel::models {

namespace json = boost::json;

CatalogueModelRouter::CatalogueModelRouter(RoutingConfig settings, KeyedProviders keyed_providers)
    : settings_(std::move(settings)), keyed_providers_(std::move(keyed_providers)) {}

namespace {

json::array list_models(const std::set<std::string>& keyed, const std::vector<std::string>& enabled) {
  const auto& catalogue = model_catalogue();
  json::array models;
  models.reserve(catalogue.size());
  for (const ModelInfo& model : catalogue) {
    // No list of enabled models means every model may be used.
    const bool is_enabled = enabled.empty() || std::find(enabled.begin(), enabled.end(), model.id) != enabled.end();
    models.push_back(json::object{{"id", model.id},
                                  {"provider", model.provider},
                                  {"display_name", model.display_name},
                                  {"context_window", model.context_window},
                                  {"input_cost_per_million", model.input_cost_per_million},
                                  {"output_cost_per_million", model.output_cost_per_million},
                                  {"tier", model.tier},
                                  {"available", keyed.contains(std::string(model.provider))},
                                  {"enabled", is_enabled}});
  }
  return models;
}

}  // namespace

const CatalogueModelRouter::ListedModels& CatalogueModelRouter::listed() {
  // The list changes only with the keys and the enabled models: it is built again when either
  // differs from what it was built from, and otherwise answered as it stands.
  std::set<std::string> keyed = keyed_providers_();
  const auto& enabled = settings_.enabled_models;
  if (!listed_ || listed_->keyed != keyed || listed_->enabled != enabled) {
    json::array list = list_models(keyed, enabled);
    std::string text = base::to_json(list);
    // enabled is copied rather than referenced, because config() hands out settings_ for changes
    // and the next comparison needs the old value.
    listed_ = ListedModels{std::move(keyed), enabled, std::move(list), std::move(text)};
  }
  return *listed_;
}

// The cached list is copied into sp's storage, so the caller can change it without touching the
// cache.
json::array CatalogueModelRouter::get_available_models(json::storage_ptr sp) { return json::array(listed().list, std::move(sp)); }

std::string CatalogueModelRouter::available_models_json() { return listed().text; }

void CatalogueModelRouter::record_usage(const std::string& model_id, std::int64_t input_tokens,
                                        std::int64_t output_tokens) {
  // Negative counts are clamped to 0, so the totals never shrink.
  input_tokens = std::max<std::int64_t>(input_tokens, 0);
  output_tokens = std::max<std::int64_t>(output_tokens, 0);
  // operator[] creates a zeroed entry the first time a model id is seen.
  Usage& usage = usage_[model_id];
  ++usage.calls;
  usage.input_tokens += input_tokens;
  usage.output_tokens += output_tokens;
  // A model outside the catalogue is counted without a cost estimate.
  const auto& catalogue = model_catalogue();
  auto known = std::find_if(catalogue.begin(), catalogue.end(), [&](const ModelInfo& m) { return m.id == model_id; });
  // Worked example: 2000 input and 500 output tokens on gpt-4o cost (2000 × 2.5 + 500 × 10) / 1e6
  // = 0.01 dollars.
  if (known != catalogue.end())
    usage.cost += (static_cast<double>(input_tokens) * known->input_cost_per_million +
                   static_cast<double>(output_tokens) * known->output_cost_per_million) / 1e6;
}

// Totals are summed from the per-model entries, which come out in id order. With no usage
// recorded, all totals are zero and by_model is empty.
json::object CatalogueModelRouter::get_usage_stats(json::storage_ptr sp) {
  Usage total;
  json::object by_model(sp);
  for (const auto& [model_id, usage] : usage_) {
    total.calls += usage.calls;
    total.input_tokens += usage.input_tokens;
    total.output_tokens += usage.output_tokens;
    total.cost += usage.cost;
    by_model[model_id] = json::object({{"calls", usage.calls},
                                       {"input_tokens", usage.input_tokens},
                                       {"output_tokens", usage.output_tokens},
                                       {"cost", usage.cost}},
                                      sp);
  }
  return json::object({{"total_calls", total.calls},
                       {"total_input_tokens", total.input_tokens},
                       {"total_output_tokens", total.output_tokens},
                       {"total_cost", total.cost},
                       {"by_model", std::move(by_model)}},
                      std::move(sp));
}

}  // namespace ostrel::models
