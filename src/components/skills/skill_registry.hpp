#pragma once
// The skills the agent knows, in the order they were added. A registry is a plain value: each
// request builds its own from the built-in skills, and the skill creator adds the user's skills
// to it or removes them.
#include "components/skills/skill.hpp"

#include <boost/json/array.hpp>

#include <string_view>
#include <vector>

namespace ostrel::skills {

class SkillRegistry {
 public:
  // Adds a skill; one of the same name is replaced in its place.
  void add(Skill skill);
  // Removes the skill of that name; false when there is none.
  bool remove(std::string_view name);

  const Skill* get(std::string_view name) const;
  std::vector<Skill> find_by_category(std::string_view category) const;

  // Every skill's summary (Skill::summary), in registry order.
  boost::json::array list_all() const;
  // The category names in use, each once, sorted.
  boost::json::array list_categories() const;

  const std::vector<Skill>& skills() const { return skills_; }

 private:
  std::vector<Skill> skills_;
};

}  // namespace ostrel::skills
