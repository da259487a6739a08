/*
 * Lists the saved workflow files in the home-folder workflows directory and the built-in templates
 * as short JSON entries, and returns a whole template by name. list_workflows finds the folder
 * through default_folder on each call, filters and sorts the .json files, and passes each one to
 * listing_of, which reads and parses it. When a field is missing, listing_of falls back to the
 * file stem and zero steps. The templates are rebuilt by built_in_templates on every call, so
 * list_templates and get_template share no stored copy and change nothing.
 */
#include "components/pc/workflow_store.hpp"

#include "platform/home_folder.hpp"
#include "base/json_text.hpp"
#include "base/safe_read.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ostrel::pc {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A step is the object {"action", "params"}; params may be empty, as in the screenshot steps.
json::object step(std::string_view action, json::object params) {
  return json::object{{"action", action}, {"params", std::move(params)}};
}

// The templates every installation has; a saved workflow may start as a copy of one.
json::array built_in_templates() {
  return json::array{
      json::object{{"name", "open_website"},
                   {"description", "Open the browser and go to a web address"},
                   {"steps", json::array{step("shortcut", {{"name", "new_tab"}}),
                                         step("type", {{"text", "{url}"}}), step("press", {{"key", "enter"}})}}},
      json::object{{"name", "web_search"},
                   {"description", "Search the web for a phrase in the browser"},
                   {"steps", json::array{step("shortcut", {{"name", "address_bar"}}),
                                         step("type", {{"text", "{query}"}}), step("press", {{"key", "enter"}})}}},
      json::object{{"name", "copy_paste_between_apps"},
                   {"description", "Copy the selection in one window and paste it into another"},
                   {"steps", json::array{step("focus", {{"window", "{source}"}}), step("shortcut", {{"name", "copy"}}),
                                         step("focus", {{"window", "{target}"}}),
                                         step("shortcut", {{"name", "paste"}})}}},
      json::object{{"name", "save_document"},
                   {"description", "Save the document in the active window"},
                   {"steps", json::array{step("shortcut", {{"name", "save"}})}}},
      json::object{{"name", "screenshot_and_read"},
                   {"description", "Take a screenshot and read the text on the screen"},
                   {"steps", json::array{step("screenshot", {}), step("read_screen", {})}}},
  };
}

// Counts the entries in "steps", or gives 0 when the key is absent or is not an array, so a
// malformed workflow still gets a count in the listing.
std::size_t step_count(const json::object& workflow) {
  const auto* steps = workflow.if_contains("steps");
  return steps && steps->is_array() ? steps->get_array().size() : 0;
}

// Gives the string at key, or the fallback when the key is missing or holds a non-string such as a
// number or null; an empty string is kept as it is.
std::string text_or(const json::object& o, std::string_view key, std::string fallback) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : fallback;
}

// One line of the listing for a workflow file; a file that is not a workflow says why.
json::object listing_of(const fs::path& file) {
  // Reads at most kDocumentCap bytes of a regular file; when the read fails, parsing is skipped
  // and parsed stays null.
  const base::FileRead read = base::read_regular_file(file, {.max_bytes = base::kDocumentCap});
  boost::system::error_code ec;
  json::value parsed = read.ok() ? base::parse_json(read.bytes, ec) : json::value();
  // For "backup.json" the defaults are name "backup", file "backup.json", an empty description and
  // 0 steps; they stay when the file cannot be read or parsed, and the "error" key says which of
  // the two happened.
  json::object entry{{"name", file.stem().string()}, {"description", ""}, {"step_count", 0},
                     {"file", file.filename().string()}};
  if (!read.ok()) entry["error"] = "cannot read " + file.filename().string();
  else if (ec || !parsed.is_object()) entry["error"] = "not a workflow: the file is not a JSON object";
  else {
    const auto& workflow = parsed.get_object();
    // A workflow with no string name is listed under its file stem.
    entry["name"] = text_or(workflow, "name", file.stem().string());
    entry["description"] = text_or(workflow, "description", "");
    entry["step_count"] = step_count(workflow);
  }
  return entry;
}

}  // namespace

fs::path FileWorkflowStore::default_folder() {
  const fs::path home = platform::home_folder();
  // Without a home folder there is nowhere to look, so listing fails with an exception instead of
  // resolving a relative path.
  if (home.empty()) throw std::runtime_error("cannot find the home folder");
  return home / ".ostrel" / "workflows";
}

json::array FileWorkflowStore::list_workflows() {
  const fs::path folder = default_folder();
  std::vector<fs::path> files;
  // A folder that does not exist yields an empty list, not an error.
  if (fs::is_directory(folder))
    for (const auto& item : fs::directory_iterator(folder))
      if (item.is_regular_file() && item.path().extension() == ".json" && !item.path().filename().string().starts_with("."))
        files.push_back(item.path());
  // The order is by file path, not by the name inside the file: "a.json" comes before "b.json"
  // whatever order the directory returns them in.
  std::sort(files.begin(), files.end());
  json::array out;
  for (const auto& file : files) out.push_back(listing_of(file));
  return out;
}

json::array FileWorkflowStore::list_templates() {
  json::array out;
  // Each entry carries only the summary; the steps are counted but left out.
  for (const auto& t : built_in_templates()) {
    const auto& o = t.get_object();
    out.push_back(json::object{{"name", o.at("name")}, {"description", o.at("description")},
                               {"step_count", step_count(o)}});
  }
  return out;
}

std::optional<json::object> FileWorkflowStore::get_template(std::string_view name) const {
  for (auto& t : built_in_templates())
    if (t.get_object().at("name").get_string() == name) return std::move(t.get_object());
  return std::nullopt;
}

}  // namespace ostrel::pc
