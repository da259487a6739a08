/*
 * Stores user-made skills as one JSON file per skill, <name>.json in dir_, and records every
 * create, update and delete in an improvement log. saved_skills scans the folder and keeps only
 * files whose "name" matches their file name; loading, listing and lookups all go through it or
 * read_definition. create_from_dict validates with refusal, writes the file, then updates the
 * registry and the log; delete_skill removes the file and, for names that are not built-in, the
 * registry entry. A log write that fails only warns and never undoes the change.
 */
#include "components/skills/file_skill_creator.hpp"

#include "components/files/atomic_write.hpp"
#include "components/files/private_folder.hpp"
#include "components/skills/builtin_skills.hpp"
#include "components/skills/skill_files.hpp"
#include "base/json_text.hpp"
#include "base/safe_read.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace ostrel::skills {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::optional<json::object> read_definition(const fs::path& file, std::string_view name) {
  auto text = read_file_if_present(file);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  json::value parsed = base::parse_json(*text, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const json::value* stored_name = parsed.get_object().if_contains("name");
  if (stored_name == nullptr || !stored_name->is_string() || stored_name->get_string() != name) return std::nullopt;
  return std::move(parsed.get_object());
}

// Why a definition cannot be saved as an ordinary skill, or nothing when it can.
std::optional<std::string> refusal(const json::object& definition) {
  const json::value* name = definition.if_contains("name");
  // The checks run in order and the first failure is reported, so "My Skill" is refused for its
  // characters before any built-in check.
  if (name == nullptr || !name->is_string() || name->get_string().empty()) return "A skill needs a name";
  const std::string text(name->get_string());
  if (!is_valid_skill_name(text))
    return "Invalid skill name '" + text + "': use only lower-case letters, digits, '_' and '-'";
  if (auto too_long = name_too_long_for_file(text)) return too_long;
  if (is_builtin_skill(text)) return "'" + text + "' is a built-in skill; choose another name";
  const json::value* description = definition.if_contains("description");
  if (description == nullptr || !description->is_string() || description->get_string().empty())
    return "A skill needs a description";
  const json::value* steps = definition.if_contains("steps");
  // Steps are only checked to be objects; what they contain is not checked here.
  if (steps == nullptr || !steps->is_array() || steps->get_array().empty()) return "A skill needs at least one step";
  const json::array& list = steps->get_array();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!list[i].is_object()) return "Step " + std::to_string(i + 1) + " is not an object";
  return std::nullopt;
}

std::string category_of(const Skill& skill) {
  std::string category = skill.category();
  // A skill without a category is logged as "custom".
  return category.empty() ? "custom" : category;
}

}  // namespace

FileSkillCreator::FileSkillCreator(fs::path skills_dir)
    : dir_(std::move(skills_dir)), log_(dir_ / std::string(kImprovementLogName)) {}

std::vector<Skill> FileSkillCreator::saved_skills() const {
  std::vector<Skill> skills;
  std::error_code ec;
  // A missing folder, or one that cannot be checked, gives no skills; the iterator below has no
  // error code, so a folder that cannot be opened after this check throws.
  if (!fs::is_directory(dir_, ec)) return skills;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const fs::path& file = entry.path();
    if (file.extension() != ".json") continue;
    const std::string name = file.stem().string();
    if (!is_plain_file_name(name)) continue;
    if (auto definition = read_definition(file, name)) skills.emplace_back(std::move(*definition));
  }
  // Sorted by name, since a directory listing comes in no set order.
  std::sort(skills.begin(), skills.end(), [](const Skill& a, const Skill& b) { return a.name() < b.name(); });
  return skills;
}

int FileSkillCreator::load_into_registry(SkillRegistry& registry) {
  int added = 0;
  for (auto& skill : saved_skills()) {
    if (is_builtin_skill(skill.name())) continue;  // a built-in skill is never shadowed
    registry.add(std::move(skill));
    ++added;
  }
  return added;
}

json::array FileSkillCreator::list_saved_skills() {
  json::array list;
  for (const auto& skill : saved_skills()) list.push_back(skill.summary());
  return list;
}

std::optional<json::object> FileSkillCreator::get_skill_source(const std::string& name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  return read_definition(file_of(name), name);
}

CreateOutcome FileSkillCreator::create_from_dict(const json::object& definition, SkillRegistry& registry,
                                                 const std::string& by) {
  if (auto why = refusal(definition)) return {false, *why, std::nullopt};
  Skill skill(definition);
  const std::string name = skill.name();
  const fs::path file = file_of(name);
  std::error_code ec;
  // symlink_status makes a dangling link count as existing; an error reads as not existing, which
  // changes only the "created"/"updated" word.
  const bool existed = fs::exists(fs::symlink_status(file, ec));
  files::make_private_folders(dir_);
  // The definition object as given is written, not the Skill built from it, so fields the Skill
  // does not use are kept in the file.
  files::write_atomically(file, base::to_json_file_text(definition), files::kPrivateFileMode, base::kDocumentCap);
  const std::string action = existed ? "updated" : "created";
  // The registry and the log change only after the write returns; a write that throws leaves both
  // as they were.
  registry.add(skill);
  note_change(action, name, category_of(skill), by, skill.text("reason"));
  return {true, "Skill '" + name + "' " + action, std::move(skill)};
}

DeleteOutcome FileSkillCreator::delete_skill(const std::string& name, SkillRegistry& registry, const std::string& by) {
  const bool builtin = is_builtin_skill(name);
  auto source = get_skill_source(name);
  // A saved file named like a built-in (written before such names were refused) is listed as
  // saved and can be deleted; the built-in skill itself stays.
  if (builtin && !source) return {false, "Cannot delete built-in skill: " + name};
  if (!source) return {false, "Skill not found: " + name};
  // Throws if the file cannot be removed, before the registry or the log is touched.
  fs::remove(file_of(name));
  // A built-in of the same name stays in the registry; only the saved file goes.
  if (!builtin) registry.remove(name);
  // The logged category comes from the deleted file's content.
  note_change("deleted", name, category_of(Skill(std::move(*source))), by, "");
  return {true, "Skill '" + name + "' deleted"};
}

void FileSkillCreator::note_change(const std::string& action, const std::string& name, const std::string& category,
                                   const std::string& by, const std::string& reason) {
  try {
    log_.record(action, name, category, by, reason);
  } catch (const std::exception& e) {
    // The change itself is made and stays: only its record is missing.
    spdlog::warn("skills: skill '{}' was {}, but the improvement log could not be written: {}", name, action,
                 e.what());
  }
}

// The log alone decides how limit is applied.
json::array FileSkillCreator::get_improvement_log(std::int64_t limit) { return log_.recent(limit); }

json::value FileSkillCreator::get_improvement_stats() { return log_.stats(); }

}  // namespace ostrel::skills
