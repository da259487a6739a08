// Answers of the skill catalogue, skill package and self-improvement routes.
#include "gateway/answer_schemas/answers.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

namespace {

object skill_summary() {
  // type is free text described as "steps" or "python". triggers and both parameter lists accept
  // any values, and step_count and built_in are always present.
  return record("SkillSummary", {{"name", text()},
                                 {"description", text()},
                                 {"category", text()},
                                 {"app", text()},
                                 {"type", with_description(text(), "\"steps\", or \"python\" for a skill backed by a script")},
                                 {"triggers", list_of(any_value())},
                                 {"required_params", list_of(any_value())},
                                 {"optional_params", list_of(any_value())},
                                 {"step_count", integer()},
                                 {"built_in", boolean()}});
}

// A skill's definition as it is stored: the keys the gateway relies on, and whatever else its
// author put there.
object skill_definition() {
  // Only name is required; every other listed key may be missing. script and files are described
  // as relative to the skills folder.
  object out = record("SkillDefinition",
                      {{"name", text()},
                       optional("description", text()),
                       optional("category", text()),
                       optional("app", text()),
                       optional("type", text()),
                       optional("triggers", list_of(any_value())),
                       optional("required_params", list_of(any_value())),
                       optional("optional_params", list_of(any_value())),
                       optional("steps", with_description(list_of(any_value()), "the steps, as the skill's author wrote them")),
                       optional("script", with_description(text(), "the main script, relative to the skills folder")),
                       optional("files", with_description(list_of(any_value()), "further files, relative to the skills folder")),
                       optional("reason", text())});
  // The definition is opened after it is built, so the author's extra keys of any type pass.
  out["additionalProperties"] = true;
  return out;
}

object improvement_entry() {
  // All six fields are text, including the timestamp, which carries no format description.
  object out = record("ImprovementEntry", {{"timestamp", text()},
                                           {"action", text()},
                                           {"skill_name", text()},
                                           {"category", text()},
                                           {"by", text()},
                                           {"reason", text()}});
  // Entries are lines of the log file, shown as they were written.
  out["additionalProperties"] = true;
  return out;
}

}  // namespace

object skills() {
  // A listed skill may match either the summary or the stored definition, so a reader can rely
  // only on the name.
  object any_skill = any_of({skill_summary(), skill_definition()});
  // The full list carries every category name, while one category's list names just that category.
  return one_of({record("SkillList", {{"skills", list_of(any_skill)}, {"categories", list_of(text())}}),
                 // Asked for one category: its skills, and the category named.
                 record("SkillCategoryList", {{"skills", list_of(any_skill)}, {"category", text()}})});
}

// Saved skills are listed only as summaries.
object saved_skills() { return record("SavedSkillList", {{"skills", list_of(skill_summary())}}); }
object skill_detail() { return skill_definition(); }
// The answer is an unnamed object with a success flag and a message.
object skill_deleted() { return fields({{"success", boolean()}, {"message", text()}}); }

object skill_package() {
  // ostrel_skill is a flag and export_version an integer. exported_at is local time in the given
  // strftime pattern, and scripts maps each file reference to the script's text.
  return record("SkillPackage", {{"ostrel_skill", boolean()},
                                 {"export_version", integer()},
                                 {"exported_at", with_description(text(), "local time, %Y-%m-%d %H:%M:%S")},
                                 {"skill", skill_definition()},
                                 {"scripts", with_description(map_of(text()), "file reference: the script's text")}});
}

object skill_imported() {
  // scripts_restored lists, as text, the scripts the import wrote back.
  return record("SkillImported", {{"success", boolean()},
                                  {"message", text()},
                                  {"skill_name", text()},
                                  {"scripts_restored", list_of(text())}});
}

object improvement_log() {
  // The log is the list of entries, and the optional error comes with it.
  return record("ImprovementLog", {{"log", list_of(improvement_entry())}, optional("error", text())});
}

object improvement_stats() {
  // The whole statistics object may be null. Otherwise it holds the totals, the counts per
  // category, the recent entries and an optional error.
  return nullable(record("ImprovementStats", {{"total_created", integer()},
                                     {"total_updated", integer()},
                                     {"total_deleted", integer()},
                                     {"categories", with_description(map_of(integer()), "skills created per category")},
                                     {"recent", list_of(improvement_entry())},
                                     optional("error", text())}));
}

}  // namespace ostrel::gateway::answers
