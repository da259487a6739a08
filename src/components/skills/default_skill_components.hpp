#pragma once
// The skill components on this machine: the skills folder is <home>/.ostrel/skills, with the
// home folder read at every call; the registry starts from the compiled-in skills.
#include "components/platform/platform.hpp"
#include "components/skills/skill_components.hpp"

namespace ostrel::skills {

class DefaultSkillComponents : public SkillComponents {
 public:
  explicit DefaultSkillComponents(std::shared_ptr<const platform::Platform> platform)
      : platform_(std::move(platform)) {}

  std::filesystem::path skills_dir() const override;
  SkillRegistry create_default_registry() const override;
  std::shared_ptr<SkillCreator> get_skill_creator() const override;

 private:
  std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace ostrel::skills
