/*
 * Supplies the skill components from a platform object: the skills folder is derived from the
 * platform's home folder at every call, the registry comes from the built-in skills, and each call
 * to get_skill_creator makes a new file-backed creator for that folder.
 */
#include "components/skills/default_skill_components.hpp"

#include "components/skills/builtin_skills.hpp"
#include "components/skills/file_skill_creator.hpp"
#include "components/skills/skill_files.hpp"

#include <stdexcept>

namespace ostrel::skills {

std::filesystem::path DefaultSkillComponents::skills_dir() const {
  std::filesystem::path home = platform_->home();
  // An empty home throws here instead of giving a skills folder built from an empty path.
  if (home.empty()) throw std::runtime_error("cannot find the home folder for the skills folder");
  return skills_dir_in(home);
}

SkillRegistry DefaultSkillComponents::create_default_registry() const { return skills::create_default_registry(); }

std::shared_ptr<SkillCreator> DefaultSkillComponents::get_skill_creator() const {
  // Can throw through skills_dir.
  return std::make_shared<FileSkillCreator>(skills_dir());
}

}  // namespace ostrel::skills
