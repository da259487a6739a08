#pragma once
// The skills compiled into the gateway, and the registry every request starts from.
#include "components/skills/skill_registry.hpp"

#include <string_view>
#include <vector>

namespace ostrel::skills {

// The built-in skills, in the order they are listed.
const std::vector<Skill>& builtin_skills();

bool is_builtin_skill(std::string_view name);

// A new registry holding the built-in skills.
SkillRegistry create_default_registry();

}  // namespace ostrel::skills
