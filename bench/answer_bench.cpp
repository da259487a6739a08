// What building and writing the longest polled answer costs: the model list of GET /api/models,
// built in a call's arena as the route builds it, and its JSON text.
//   build/release/bench/answer_bench
#include "components/models/catalogue_model_router.hpp"
#include "http/answer_arena.hpp"
#include "base/json_text.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

namespace json = boost::json;
using ostrel::models::CatalogueModelRouter;

CatalogueModelRouter router() {
  return CatalogueModelRouter({}, [] { return std::set<std::string>{"anthropic", "openai"}; });
}

void BM_ModelListBuild(benchmark::State& state) {
  auto models = router();
  for (auto _ : state) {
    auto arena = std::make_unique<ostrel::http::AnswerArena>();
    json::array list = models.get_available_models(json::storage_ptr(arena.get()));
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ModelListBuild);

void BM_ModelListWrite(benchmark::State& state) {
  auto models = router();
  const json::value list = models.get_available_models();
  for (auto _ : state) {
    std::string text = ostrel::base::to_json(list);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ostrel::base::to_json(list).size()));
}
BENCHMARK(BM_ModelListWrite);

}  // namespace


namespace {
void BM_ModelListCopy(benchmark::State& state) {
  auto models = router();
  const json::value list = models.get_available_models();
  for (auto _ : state) {
    auto arena = std::make_unique<ostrel::http::AnswerArena>();
    json::value copy(list, json::storage_ptr(arena.get()));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ModelListCopy);
}
BENCHMARK_MAIN();
