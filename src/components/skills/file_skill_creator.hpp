#pragma once
// The default skill creator: each saved skill is one JSON file, "<name>.json", in the skills
// folder, written atomically in the indented form people can read and edit; every create,
// update and delete is appended to the improvement log in the same folder (when it can be: a
// log that cannot be written never undoes or fails the change).
#include "components/skills/improvement_log.hpp"
#include "components/skills/skill_creator.hpp"

#include <filesystem>
#include <vector>

namespace ostrel::skills {

class FileSkillCreator : public SkillCreator {
 public:
  explicit FileSkillCreator(std::filesystem::path skills_dir);

  int load_into_registry(SkillRegistry& registry) override;
  boost::json::array list_saved_skills() override;
  std::optional<boost::json::object> get_skill_source(const std::string& name) override;
  CreateOutcome create_from_dict(const boost::json::object& definition, SkillRegistry& registry,
                                 const std::string& by = "user") override;
  DeleteOutcome delete_skill(const std::string& name, SkillRegistry& registry, const std::string& by = "user") override;
  boost::json::array get_improvement_log(std::int64_t limit) override;
  boost::json::value get_improvement_stats() override;

  const std::filesystem::path& skills_dir() const { return dir_; }

 private:
  // The saved skills, sorted by name. A file counts as a skill when it is "<name>.json" holding
  // a JSON object whose "name" is that same name; other files (scripts, data) are not skills.
  std::vector<Skill> saved_skills() const;
  std::filesystem::path file_of(const std::string& name) const { return dir_ / (name + ".json"); }
  // Records a change made in the improvement log. A log that cannot be written is a warning: the
  // change was made, and is answered as made.
  void note_change(const std::string& action, const std::string& name, const std::string& category,
                   const std::string& by, const std::string& reason);

  std::filesystem::path dir_;
  ImprovementLog log_;
};

}  // namespace ostrel::skills
