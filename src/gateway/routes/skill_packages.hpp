#pragma once
#include "gateway/routes/handler.hpp"

namespace ostrel::gateway::routes {

// GET /skills/{skill_name}/export: the skill as a package with the text of its script files.
awaitable<Result> export_skill(Call& call, const AppState& state);
// POST /skills/import: restores a package's scripts and saves its skill.
awaitable<Result> import_skill(Call& call, const AppState& state);

}  // namespace ostrel::gateway::routes
