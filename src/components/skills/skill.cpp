/*
 * Reads a skill's JSON definition leniently: text() turns a key that is absent or not text into an
 * empty string, and summary() builds the listing object from it with defaults in place of
 * failures. A definition edited by hand still lists, with "type" taken as "steps", 0 steps when
 * "steps" is not an array, and [] for any list key that is not an array.
 */
#include "components/skills/skill.hpp"

#include <boost/json/array.hpp>

namespace ostrel::skills {

namespace json = boost::json;

std::string Skill::text(std::string_view key) const {
  const json::value* v = definition_.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

json::object Skill::summary() const {
  auto list_or_empty = [this](std::string_view key) -> json::value {
    const json::value* v = definition_.if_contains(key);
    return v != nullptr && v->is_array() ? *v : json::array{};
  };
  const json::value* steps = definition_.if_contains("steps");
  const std::string type = text("type");
  return json::object{
      {"name", name()},
      {"description", text("description")},
      {"category", category()},
      {"app", text("app")},
      {"type", type.empty() ? "steps" : type},
      {"triggers", list_or_empty("triggers")},
      {"required_params", list_or_empty("required_params")},
      {"optional_params", list_or_empty("optional_params")},
      {"step_count", steps != nullptr && steps->is_array() ? steps->get_array().size() : 0},
      {"built_in", built_in_},
  };
}

}  // namespace ostrel::skills
