/*
 * Holds the built-in skill definitions as one JSON text, parsed on first use into Skill objects
 * that are cached for the life of the program. builtin_skills owns the cache; is_builtin_skill
 * searches it by name, and create_default_registry copies every cached skill into a new registry.
 * The two other functions reach the JSON text only through builtin_skills, so it is parsed once at
 * most.
 */
#include "components/skills/builtin_skills.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>

namespace ostrel::skills {

namespace {

namespace json = boost::json;

// Step recipes. A step names an action of the agent's desktop and browser tools; "{param}" in a
// value is replaced by the parameter of that name when the skill runs.
constexpr std::string_view kBuiltinSkills = R"json([
  {
    "name": "web_search",
    "description": "Search the web for a query and read the results page.",
    "category": "browser",
    "app": "browser",
    "triggers": ["search the web for", "look up", "google"],
    "required_params": ["query"],
    "optional_params": [],
    "steps": [
      {"action": "open_url", "url": "https://duckduckgo.com/?q={query}", "description": "Open the search page"},
      {"action": "wait", "seconds": 2, "description": "Let the results load"},
      {"action": "read_page", "description": "Read the results"}
    ]
  },
  {
    "name": "open_website",
    "description": "Open a web address in the browser.",
    "category": "browser",
    "app": "browser",
    "triggers": ["open website", "go to", "visit"],
    "required_params": ["url"],
    "optional_params": [],
    "steps": [
      {"action": "open_url", "url": "{url}", "description": "Open the address"},
      {"action": "wait", "seconds": 2, "description": "Let the page load"}
    ]
  },
  {
    "name": "summarize_page",
    "description": "Read the page open in the browser and summarize it.",
    "category": "browser",
    "app": "browser",
    "triggers": ["summarize this page", "what does this page say"],
    "required_params": [],
    "optional_params": ["focus"],
    "steps": [
      {"action": "read_page", "description": "Read the visible page text"},
      {"action": "summarize", "text": "{page_text}", "focus": "{focus}", "description": "Summarize it"}
    ]
  },
  {
    "name": "take_screenshot",
    "description": "Capture the screen and keep the picture as the latest screenshot.",
    "category": "desktop",
    "app": "desktop",
    "triggers": ["take a screenshot", "capture the screen"],
    "required_params": [],
    "optional_params": [],
    "steps": [
      {"action": "screenshot", "description": "Capture the whole screen"}
    ]
  },
  {
    "name": "write_note",
    "description": "Open a text editor, type a note and save it under a file name.",
    "category": "productivity",
    "app": "editor",
    "triggers": ["write a note", "take a note"],
    "required_params": ["text"],
    "optional_params": ["file_name"],
    "steps": [
      {"action": "open_app", "app": "editor", "description": "Open the text editor"},
      {"action": "type_text", "text": "{text}", "description": "Type the note"},
      {"action": "shortcut", "name": "save", "description": "Save"},
      {"action": "type_text", "text": "{file_name}", "description": "Name the file"},
      {"action": "press_key", "key": "enter", "description": "Confirm"}
    ]
  },
  {
    "name": "compose_email",
    "description": "Start a new email in the default mail program with recipient, subject and text filled in.",
    "category": "communication",
    "app": "email",
    "triggers": ["write an email", "send an email to"],
    "required_params": ["to"],
    "optional_params": ["subject", "body"],
    "steps": [
      {"action": "open_url", "url": "mailto:{to}?subject={subject}&body={body}", "description": "Open a new message"}
    ]
  },
  {
    "name": "lock_screen",
    "description": "Lock the computer's screen.",
    "category": "system",
    "app": "desktop",
    "triggers": ["lock the screen", "lock my computer"],
    "required_params": [],
    "optional_params": [],
    "steps": [
      {"action": "shortcut", "name": "lock_screen", "description": "Press the platform's lock shortcut"}
    ]
  }
])json";

std::vector<Skill> parse_builtin_skills() {
  // The throwing form of parse: since the text is fixed, any mistake in it shows on the first call
  // to builtin_skills, as does an as_array or as_object applied to a value of another shape.
  json::value parsed = json::parse(kBuiltinSkills);
  std::vector<Skill> skills;
  // Each definition object is moved into its Skill, and the array's order is kept, so
  // builtin_skills lists the skills in the order of the text.
  for (auto& definition : parsed.as_array()) skills.emplace_back(std::move(definition.as_object()), true);
  return skills;
}

}  // namespace

const std::vector<Skill>& builtin_skills() {
  // A function-local static is initialized once even with several threads; if parsing throws, the
  // next call tries again, and after success every call returns the same vector.
  static const std::vector<Skill> skills = parse_builtin_skills();
  return skills;
}

// Names are compared exactly: "web_search" matches, "Web_Search" does not. A linear search over
// the seven listed skills.
bool is_builtin_skill(std::string_view name) {
  const auto& all = builtin_skills();
  return std::any_of(all.begin(), all.end(), [&](const Skill& s) { return s.name() == name; });
}

SkillRegistry create_default_registry() {
  SkillRegistry registry;
  // Each skill is copied into the registry, so changes to a registry never reach the cached
  // built-ins and every new registry starts from the same set.
  for (const auto& skill : builtin_skills()) registry.add(skill);
  return registry;
}

}  // namespace ostrel::skills
