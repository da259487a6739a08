/*
 * Keeps skills in a vector and finds each one by a linear scan comparing names. Names stay unique
 * only because add replaces a match instead of appending a second skill.
 */
#include "components/skills/skill_registry.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace ostrel::skills {

namespace json = boost::json;

void SkillRegistry::add(Skill skill) {
  // A replaced skill keeps its old slot, so list_all keeps the order in which each name was first
  // added.
  auto same = std::find_if(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.name() == skill.name(); });
  if (same != skills_.end()) *same = std::move(skill);
  else skills_.push_back(std::move(skill));
}

bool SkillRegistry::remove(std::string_view name) {
  auto same = std::find_if(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.name() == name; });
  if (same == skills_.end()) return false;
  skills_.erase(same);
  return true;
}

const Skill* SkillRegistry::get(std::string_view name) const {
  auto same = std::find_if(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.name() == name; });
  return same == skills_.end() ? nullptr : &*same;
}

std::vector<Skill> SkillRegistry::find_by_category(std::string_view category) const {
  std::vector<Skill> found;
  std::copy_if(skills_.begin(), skills_.end(), std::back_inserter(found),
               [&](const Skill& s) { return s.category() == category; });
  return found;
}

json::array SkillRegistry::list_all() const {
  json::array all;
  for (const auto& skill : skills_) all.push_back(skill.summary());
  return all;
}

// The std::set drops duplicates and sorts the names, and skills with no category are left out. For
// example, categories "web", "", "files" and "web" list as ["files", "web"].
json::array SkillRegistry::list_categories() const {
  std::set<std::string> names;
  for (const auto& skill : skills_)
    if (!skill.category().empty()) names.insert(skill.category());
  return json::array(names.begin(), names.end());
}

}  // namespace ostrel::skills
