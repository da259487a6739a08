#pragma once
// How the gateway reaches the skill components: the skills folder, a fresh registry of the
// built-in skills for each request, and the skill creator.
#include "components/skills/skill_creator.hpp"
#include "components/skills/skill_registry.hpp"

#include <filesystem>
#include <memory>

namespace ostrel::skills {

class SkillComponents {
 public:
  virtual ~SkillComponents() = default;
  // The skills folder (it may not exist yet).
  virtual std::filesystem::path skills_dir() const = 0;
  // A new registry holding the default skills.
  virtual SkillRegistry create_default_registry() const = 0;
  // The skill creator. Throws when it cannot be had (for example, no home folder).
  virtual std::shared_ptr<SkillCreator> get_skill_creator() const = 0;
};

}  // namespace ostrel::skills
