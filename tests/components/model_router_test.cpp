// The model router's listing follows the keys and the enabled models as they change, and its
// usage counts estimate cost from the catalogue.
#include "components/models/catalogue_model_router.hpp"
#include "http/answer_arena.hpp"
#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <set>
#include <string>

namespace ostrel::models {
namespace {

namespace json = boost::json;

// The ids of the listed models whose `flag` ("available" or "enabled") is true.
std::set<std::string> marked(const json::array& models, std::string_view flag) {
  std::set<std::string> ids;
  for (const auto& model : models)
    if (model.at(flag).as_bool()) ids.insert(std::string(model.at("id").as_string()));
  return ids;
}

TEST(ModelRouter, ListingFollowsEveryChangeOfKeysAndEnabledModels) {
  std::set<std::string> keyed;
  CatalogueModelRouter router({}, [&keyed] { return keyed; });
  const std::size_t all = router.get_available_models().size();
  ASSERT_GT(all, 10u);

  struct Step {
    std::set<std::string> keyed;
    std::vector<std::string> enabled;
    std::set<std::string> available, now_enabled;  // now_enabled empty: every model
  };
  const Step steps[] = {
      {{}, {}, {}, {}},
      {{"openai"}, {}, {"o3", "gpt-4o", "gpt-4o-mini"}, {}},
      {{"openai"}, {"gpt-4o", "grok-3"}, {"o3", "gpt-4o", "gpt-4o-mini"}, {"gpt-4o", "grok-3"}},
      {{"openai", "xai"}, {"gpt-4o", "grok-3"}, {"o3", "gpt-4o", "gpt-4o-mini", "grok-3", "grok-3-mini"}, {"gpt-4o", "grok-3"}},
      {{}, {"grok-3"}, {}, {"grok-3"}},
      {{}, {}, {}, {}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    keyed = step.keyed;
    router.config().enabled_models = step.enabled;
    // Asked twice: the second answer (built in an answer arena, and the kept text) must be the same.
    for (int ask = 0; ask < 2; ++ask) {
      auto arena = std::make_unique<http::AnswerArena>();
      const json::array models = ask == 0 ? router.get_available_models()
                                          : router.get_available_models(json::storage_ptr(arena.get()));
      ASSERT_EQ(models.size(), all) << "step " << i;
      EXPECT_EQ(router.available_models_json(), base::to_json(models)) << "step " << i;
      EXPECT_EQ(marked(models, "available"), step.available) << "step " << i;
      EXPECT_EQ(marked(models, "enabled").size(), step.now_enabled.empty() ? all : step.now_enabled.size()) << "step " << i;
      if (!step.now_enabled.empty()) EXPECT_EQ(marked(models, "enabled"), step.now_enabled) << "step " << i;
    }
  }
}

TEST(ModelRouter, UsageCountsEveryCallAndPricesOnlyCatalogueModels) {
  CatalogueModelRouter router({}, [] { return std::set<std::string>{}; });
  router.record_usage("gpt-4o", 1'000'000, 100'000);  // 2.5 + 1.0 dollars
  router.record_usage("gpt-4o", -5, -5);              // counted, no tokens
  router.record_usage("my-local-model", 10, 20);       // counted, no price known
  const json::object usage = router.get_usage_stats();
  EXPECT_EQ(usage.at("total_calls"), 3);
  EXPECT_EQ(usage.at("total_input_tokens"), 1'000'010);
  EXPECT_EQ(usage.at("total_output_tokens"), 100'020);
  EXPECT_DOUBLE_EQ(usage.at("total_cost").as_double(), 3.5);
  const auto& by_model = usage.at("by_model").as_object();
  EXPECT_EQ(by_model.at("gpt-4o").at("calls"), 2);
  EXPECT_EQ(by_model.at("my-local-model").at("cost").as_double(), 0.0);
}

}  // namespace
}  // namespace ostrel::models
