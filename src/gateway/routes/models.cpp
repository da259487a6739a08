#include "gateway/routes/models.hpp"

#include "gateway/records.hpp"
#include "base/json_text.hpp"

#include <string>
#include <vector>

namespace ostrel::gateway::routes {

namespace {

json::object routing_settings(const config::ModelRoutingSection& settings, const json::storage_ptr& sp) {
  json::array enabled(sp);
  for (const auto& model : settings.enabled_models) enabled.emplace_back(model);
  return json::object({{"cost_conscious", settings.cost_conscious},
                       {"default_worker_model", settings.default_worker_model},
                       {"default_scheduler_model", settings.default_scheduler_model},
                       {"enabled_models", std::move(enabled)}},
                      sp);
}

// Reads one patch value into its field with the body reader's own rules; a wrong type adds the
// failing field, named patch.<key>, to `errors`.
template <class Field>
void read_setting(const json::value& value, std::string_view key, Field& field, json::array& errors) {
  http::records::read(value, field, json::array{"body", "patch", key}, errors);
}

}  // namespace

awaitable<Result> get_model_routing(Call& call, const AppState& state) {
  if (!state.model_router) co_return json::object{{"models", json::array{}}, {"routing", json::object{}}};
  auto& router = *state.model_router;
  // The model list comes written as the router keeps it; the settings and usage, built in the
  // call's arena, are written around it.
  const json::storage_ptr& sp = call.storage();
  http::JsonText answer{R"({"models":)" + router.available_models_json()};
  answer.text += R"(,"routing":)";
  base::append_json(answer.text, routing_settings(state.config ? state.config->model_routing : config::ModelRoutingSection{}, sp));
  answer.text += R"(,"usage":)";
  base::append_json(answer.text, router.get_usage_stats(sp));
  answer.text += '}';
  co_return answer;
}

awaitable<Result> update_model_routing(Call& call, const AppState& state) {
  if (!state.config) throw HttpError(500, "Config not loaded");
  const auto& patch = call.body<ConfigUpdate>().patch;
  auto& settings = state.config->model_routing;
  // The patch is applied, in its order, to a copy; a value of the wrong type refuses the whole
  // request and nothing changes. Keys that name no setting are skipped.
  config::ModelRoutingSection changed = settings;
  json::array errors;
  for (const auto& [key, value] : patch) {
    if (key == "cost_conscious") read_setting(value, key, changed.cost_conscious, errors);
    else if (key == "default_worker_model") read_setting(value, key, changed.default_worker_model, errors);
    else if (key == "default_scheduler_model") read_setting(value, key, changed.default_scheduler_model, errors);
    else if (key == "enabled_models") read_setting(value, key, changed.enabled_models, errors);
  }
  if (!errors.empty()) throw http::ValidationError(std::move(errors));
  const config::ModelRoutingSection before = settings;
  settings = changed;
  try {
    state.config->save();
  } catch (...) {
    settings = before;
    throw;
  }
  if (state.model_router) {
    auto& copy = state.model_router->config();
    copy.cost_conscious = settings.cost_conscious;
    copy.default_worker_model = settings.default_worker_model;
    copy.default_scheduler_model = settings.default_scheduler_model;
    copy.enabled_models = settings.enabled_models;
  }
  co_return json::object{{"message", "Model routing updated"}};
}

}  // namespace ostrel::gateway::routes
