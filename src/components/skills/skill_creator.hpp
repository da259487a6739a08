#pragma once
// The skill creator: the skills the user or the agent made, kept in the skills folder, and the
// log of the changes made to them.
#include "components/skills/skill_registry.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::skills {

struct CreateOutcome {
  bool success = false;
  std::string message;
  std::optional<Skill> skill;  // the saved skill on success
};

struct DeleteOutcome {
  bool success = false;
  std::string message;
};

class SkillCreator {
 public:
  virtual ~SkillCreator() = default;

  // Adds every saved skill to `registry`; returns how many were added.
  virtual int load_into_registry(SkillRegistry& registry) = 0;
  // The saved skills' summaries, JSON-ready.
  virtual boost::json::array list_saved_skills() = 0;
  // The stored definition of a saved skill, or nothing.
  virtual std::optional<boost::json::object> get_skill_source(const std::string& name) = 0;
  // Validates and saves an ordinary (step) skill and puts it in `registry`. `by` says who made
  // the change ("user", "agent"), for the improvement log. A definition whose file would be
  // larger than skill files are read with is refused (base::TooLargeToStore), nothing saved.
  virtual CreateOutcome create_from_dict(const boost::json::object& definition, SkillRegistry& registry,
                                         const std::string& by = "user") = 0;
  // Deletes a saved skill and removes it from `registry`.
  virtual DeleteOutcome delete_skill(const std::string& name, SkillRegistry& registry,
                                     const std::string& by = "user") = 0;

  // At most `limit` log entries, newest first.
  virtual boost::json::array get_improvement_log(std::int64_t limit) = 0;
  // Counts and the latest entries of the log.
  virtual boost::json::value get_improvement_stats() = 0;
};

}  // namespace ostrel::skills
