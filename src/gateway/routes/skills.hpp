#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /skills: every skill (built-in and saved) with the categories, or the skills of one category.
awaitable<Result> list_skills(Call& call, const AppState& state);
// GET /skills/saved: the skills the user or the agent made.
awaitable<Result> list_saved_skills(Call& call, const AppState& state);
// GET /skills/{skill_name}: one built-in skill's definition.
awaitable<Result> get_skill_detail(Call& call, const AppState& state);
// DELETE /skills/{skill_name}: deletes a saved skill.
awaitable<Result> delete_skill_endpoint(Call& call, const AppState& state);

// The skill components of the state; throws when there are none, which ends the request as any
// failure of the components does.
const skills::SkillComponents& skill_components(const AppState& state);

}  // namespace ostrel::gateway::routes
