#pragma once
// A skill: a reusable recipe the agent can run, held as its JSON definition. Ordinary skills are
// a list of steps; a Python skill ("type": "python") is backed by a script in the skills folder.
// Keys the gateway relies on: "name", "description", "category", "app", "triggers",
// "required_params", "optional_params", "steps", and for Python skills "script" and "files".
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <utility>

namespace ostrel::skills {

class Skill {
 public:
  explicit Skill(boost::json::object definition, bool built_in = false)
      : definition_(std::move(definition)), built_in_(built_in) {}

  // The text of a definition key, or "" when it is absent or not text.
  std::string text(std::string_view key) const;
  std::string name() const { return text("name"); }
  std::string category() const { return text("category"); }
  bool built_in() const { return built_in_; }

  // The definition as stored.
  const boost::json::object& to_dict() const { return definition_; }

  // What a listing shows of the skill: name, description, category, app, type, triggers,
  // required and optional parameters, the number of steps, and whether it is built in.
  boost::json::object summary() const;

 private:
  boost::json::object definition_;
  bool built_in_;
};

}  // namespace ostrel::skills
