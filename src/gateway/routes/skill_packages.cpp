#include "gateway/routes/skill_packages.hpp"

#include "components/files/atomic_write.hpp"
#include "components/files/private_folder.hpp"
#include "components/skills/skill_files.hpp"
#include "gateway/records.hpp"
#include "gateway/routes/skills.hpp"
#include "gateway/workspace/file_text.hpp"
#include "gateway/workspace/paths.hpp"
#include "base/json_text.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"
#include "base/unique_fd.hpp"
#include "base/stored_size.hpp"
#include "base/truth.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::gateway::routes {

namespace {

namespace fs = std::filesystem;
using base::truthy;

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The text of a script a skill refers to, when the reference names a regular file inside the
// skills folder (links followed) that holds UTF-8 text. Anything else (missing, unreadable,
// outside the folder, the gateway's secrets) gives nothing, so a package never carries files
// from elsewhere on the machine.
std::optional<std::string> contained_script(const fs::path& skills_dir, std::string_view reference) {
  if (reference.empty() || reference.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(skills_dir, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(skills_dir / fs::path(reference), ec);
  if (ec || target == root || !workspace::is_within(target, root)) return std::nullopt;
  // The place found by name is read below the folder's descriptor with no link followed, so no
  // link swapped in meanwhile leads elsewhere; a place that changed gives nothing.
  const base::UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return std::nullopt;
  base::FileRead read = base::read_regular_file_at(folder.fd, target.lexically_relative(root), {.max_bytes = base::kDocumentCap});
  if (!read.ok() || base::is_secret_file(read.facts) || !workspace::valid_utf8(read.bytes)) return std::nullopt;
  return std::move(read.bytes);
}

// Adds the script a definition value refers to, when there is one to add.
void add_script(json::object& scripts, const fs::path& skills_dir, const json::value* reference) {
  if (reference == nullptr || !reference->is_string() || reference->get_string().empty()) return;
  const std::string name(reference->get_string());
  if (auto text = contained_script(skills_dir, name)) scripts[name] = std::move(*text);
}

// The last path component of a script reference ("tools/fetch.py" -> "fetch.py"), either
// separator counted.
std::string last_component(std::string_view reference) {
  auto slash = reference.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
}

// The file name a script is restored under; 400 when the reference names no file of its own,
// or the improvement log, which a package must never overwrite.
std::string restored_name(const std::string& reference) {
  std::string name = last_component(reference);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
      name == skills::kImprovementLogName)
    throw HttpError(400, "Invalid script name: " + reference);
  return name;
}

std::string text_form(const json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : base::to_json(value);
}

struct Package {
  json::object definition;
  json::object scripts;  // reference -> text, in package order
};

// A package when the marker is true and the definition is present; otherwise the whole
// document is a bare definition without scripts.
Package read_package(const json::object& data) {
  const json::value* marker = data.if_contains("ostrel_skill");
  const json::value* skill = data.if_contains("skill");
  if (marker == nullptr || !truthy(*marker) || skill == nullptr) return {data, {}};
  if (!skill->is_object()) throw std::invalid_argument("the package's \"skill\" is not a JSON object");
  Package package{skill->get_object(), {}};
  if (const json::value* scripts = data.if_contains("scripts"); scripts != nullptr && !scripts->is_null()) {
    if (!scripts->is_object()) throw std::invalid_argument("the package's \"scripts\" is not a JSON object");
    package.scripts = scripts->get_object();
  }
  return package;
}

void restore_scripts(const fs::path& skills_dir, const json::object& scripts) {
  std::vector<std::pair<std::string, const json::value*>> files;
  for (const auto& [reference, text] : scripts) files.emplace_back(restored_name(reference), &text);
  if (files.empty()) return;
  files::make_private_folders(skills_dir);
  for (const auto& [name, text] : files) {
    try {
      if (!text->is_string()) throw std::invalid_argument("the script's text is not a string");
      // A link already at that name is replaced, never followed, so no write leaves the folder.
      files::write_atomically(skills_dir / name, text->get_string(), files::kPrivateFileMode, base::kDocumentCap);
    } catch (const base::TooLargeToStore&) {
      throw;
    } catch (const std::exception& e) {
      throw HttpError(500, "Failed to restore script '" + name + "': " + e.what());
    }
  }
}

// The required fields that are absent or empty, in the order name, description, steps.
std::vector<std::string> missing_fields(const json::object& definition, bool python_skill) {
  std::vector<std::string> missing;
  for (std::string_view key : {"name", "description", "steps"}) {
    if (key == "steps" && python_skill) continue;
    const json::value* v = definition.if_contains(key);
    if (v == nullptr || !truthy(*v)) missing.emplace_back(key);
  }
  return missing;
}

void fill_in_defaults(json::object& definition) {
  const json::value name = definition.at("name");
  auto fill = [&definition](std::string_view key, json::value fallback) {
    if (!definition.contains(key)) definition[key] = std::move(fallback);
  };
  fill("app", name);
  fill("category", "custom");
  fill("triggers", json::array{name});
  fill("required_params", json::array{});
  fill("optional_params", json::array{});
  fill("reason", "Imported by user");
}

// Refuses, before anything is written, a package whose scripts or definition (as it will be
// stored, defaults filled in) would be larger than the skills folder's files are read with.
void check_storable_package(const json::object& definition, const json::object& scripts) {
  for (const auto& [reference, text] : scripts)
    if (text.is_string())
      base::check_storable("script '" + std::string(reference) + "'", text.get_string().size(), base::kDocumentCap);
  json::object stored = definition;
  if (stored.contains("name")) fill_in_defaults(stored);
  base::check_storable("the skill definition", base::to_json_file_text(stored).size(), base::kDocumentCap);
}

}  // namespace

awaitable<Result> export_skill(Call& call, const AppState& state) {
  const std::string& name = call.path("skill_name");
  const auto& components = skill_components(state);
  auto source = components.get_skill_creator()->get_skill_source(name);
  if (!source || source->empty()) {
    // Saved skills are exported from their stored definition, built-in ones from the registry.
    const auto registry = components.create_default_registry();
    const skills::Skill* skill = registry.get(name);
    if (skill == nullptr) throw HttpError(404, "Skill not found: " + name);
    source = skill->to_dict();
  }
  const fs::path skills_dir = components.skills_dir();
  json::object scripts;
  add_script(scripts, skills_dir, source->if_contains("script"));
  if (const json::value* files = source->if_contains("files"); files != nullptr && files->is_array())
    for (const auto& reference : files->get_array()) add_script(scripts, skills_dir, &reference);
  co_return json::object{{"ostrel_skill", true},
                         {"export_version", 2},
                         {"exported_at", local_time_now()},
                         {"skill", std::move(*source)},
                         {"scripts", std::move(scripts)}};
}

awaitable<Result> import_skill(Call& call, const AppState& state) {
  auto [definition, scripts] = read_package(call.body<SkillImportRequest>().skill_data);
  const auto& components = skill_components(state);
  const fs::path skills_dir = components.skills_dir();
  const json::value* type = definition.if_contains("type");
  const bool python_skill = type != nullptr && type->is_string() && type->get_string() == "python";

  // A Python skill's metadata file is named after the skill: the name must be a plain file name,
  // so the file lands in the skills folder. Refused before anything is written.
  if (const json::value* name = definition.if_contains("name"); python_skill && name != nullptr && truthy(*name)) {
    if (!(name->is_string() && skills::is_plain_file_name(name->get_string())))
      throw HttpError(400, "Invalid skill name: " + text_form(*name));
    const std::string text(name->get_string());
    if (auto too_long = skills::name_too_long_for_file(text)) throw HttpError(400, *too_long);
    // A file of a built-in's name would be listed as saved yet never be deleted: refused as the
    // creator refuses an ordinary skill of that name.
    if (components.create_default_registry().get(text) != nullptr)
      throw HttpError(400, "'" + text + "' is a built-in skill; choose another name");
  }

  check_storable_package(definition, scripts);
  restore_scripts(skills_dir, scripts);

  if (auto missing = missing_fields(definition, python_skill); !missing.empty()) {
    std::string names;
    for (const auto& field : missing) names += (names.empty() ? "" : ", ") + field;
    throw HttpError(400, "Missing required fields: " + names);
  }
  fill_in_defaults(definition);
  const json::value skill_name = definition.at("name");

  auto creator = components.get_skill_creator();
  auto registry = components.create_default_registry();
  std::string message;
  if (python_skill) {
    const std::string name(skill_name.get_string());
    files::make_private_folders(skills_dir);
    files::write_atomically(skills_dir / (name + ".json"), base::to_json_file_text(definition), files::kPrivateFileMode,
                            base::kDocumentCap);
    message = "Imported Python skill '" + name + "'";
  } else {
    auto outcome = creator->create_from_dict(definition, registry);
    if (!outcome.success) throw HttpError(400, outcome.message);
    message = outcome.message;
  }

  json::array restored;
  for (const auto& [reference, text] : scripts) restored.emplace_back(reference);
  co_return json::object{{"success", true}, {"message", message}, {"skill_name", skill_name},
                         {"scripts_restored", std::move(restored)}};
}

}  // namespace ostrel::gateway::routes
