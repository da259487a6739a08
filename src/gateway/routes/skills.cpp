/*
 * Route handlers that list skills, list saved ones, show one definition and delete one, along with
 * the lookup of the state's skill components that the other skill routes share. Each request
 * builds a fresh default registry from the components. Missing components raise a runtime_error,
 * not an HttpError.
 */
#include "gateway/routes/skills.hpp"

#include <stdexcept>
#include <string>

namespace ostrel::gateway::routes {

const skills::SkillComponents& skill_components(const AppState& state) {
  if (!state.skills) throw std::runtime_error("Skill components not available");
  return *state.skills;
}

awaitable<Result> list_skills(Call& call, const AppState& state) {
  const auto& components = skill_components(state);
  auto registry = components.create_default_registry();
  // Only this listing loads the saved skills into the registry.
  components.get_skill_creator()->load_into_registry(registry);  // the listing covers saved skills too
  const std::optional<std::string> category = call.text("category");
  // An empty category counts as none and gives the full listing with its categories.
  if (category && !category->empty()) {
    json::array matching;
    for (const auto& skill : registry.find_by_category(*category)) matching.push_back(skill.to_dict());
    co_return json::object{{"skills", std::move(matching)}, {"category", *category}};
  }
  co_return json::object{{"skills", registry.list_all()}, {"categories", registry.list_categories()}};
}

awaitable<Result> list_saved_skills(Call&, const AppState& state) {
  co_return json::object{{"skills", skill_components(state).get_skill_creator()->list_saved_skills()}};
}

awaitable<Result> get_skill_detail(Call& call, const AppState& state) {
  const std::string& name = call.path("skill_name");
  // The default registry only: saved skills are not loaded into it.
  const auto registry = skill_components(state).create_default_registry();
  const skills::Skill* skill = registry.get(name);
  // A skill whose dict is empty is reported as not found too.
  if (skill == nullptr || skill->to_dict().empty()) throw HttpError(404, "Skill not found: " + name);
  co_return skill->to_dict();
}

awaitable<Result> delete_skill_endpoint(Call& call, const AppState& state) {
  const auto& components = skill_components(state);
  auto creator = components.get_skill_creator();
  auto registry = components.create_default_registry();
  auto outcome = creator->delete_skill(call.path("skill_name"), registry);
  // Any failed deletion, whatever its cause, answers 404 with the creator's message.
  if (!outcome.success) throw HttpError(404, outcome.message);
  co_return json::object{{"success", true}, {"message", outcome.message}};
}

}  // namespace ostrel::gateway::routes
