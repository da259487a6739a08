/*
 * Stores and finds custom tools on disk under the home folder's .ostrel/custom_tools, one folder
 * per tool name. write_custom_tool checks both file sizes, then creates the folder and writes the
 * script and its metadata atomically with the private file mode. stored_custom_tools scans the
 * folder and keeps each entry with a valid name and a regular script whose folder and script pass
 * the owner-write check, taking its description from the metadata. Name checks live here, but
 * write_custom_tool does not call them, so its callers must.
 */
#include "components/tools/custom_tool_store.hpp"

#include "components/files/atomic_write.hpp"
#include "components/files/file_names.hpp"
#include "components/files/private_folder.hpp"
#include "components/platform/platform.hpp"
#include "base/json_text.hpp"
#include "base/safe_read.hpp"
#include "base/stored_size.hpp"

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace ostrel::tools {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr mode_t kFileMode = files::kPrivateFileMode;

// The agent runs a tool's script as the user: only a folder and script that no one else could
// have written (or could swap) are loaded.
bool trusted_tool(const fs::path& folder, const fs::path& script) {
  // stat follows links, so a linked script is judged by its target; a failed stat on either path
  // refuses the tool.
  struct stat folder_facts {}, script_facts {};
  return ::stat(folder.c_str(), &folder_facts) == 0 && ::stat(script.c_str(), &script_facts) == 0 &&
         files::only_owner_can_write(folder_facts) && files::only_owner_can_write(script_facts);
}

}  // namespace

// host_platform() is asked at each call, so the folder follows the home folder as it is now.
fs::path custom_tools_folder() { return platform::host_platform()->home() / ".ostrel" / "custom_tools"; }

bool is_valid_tool_name(std::string_view name) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // ASCII only: "a" and "a_1" pass, while "1a", "A", "" and "tool-x" fail, as does any byte
  // outside the ranges.
  return !name.empty() && lower(name.front()) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return lower(c) || digit(c) || c == '_'; });
}

std::optional<std::string> tool_name_too_long(std::string_view name) {
  // Counts bytes, not characters; a name exactly at the limit passes.
  if (name.size() <= files::kMaxFileNameBytes) return std::nullopt;
  return "Tool name is too long: it names the tool's folder, and a folder name can have at most " +
         std::to_string(files::kMaxFileNameBytes) + " bytes; this one has " + std::to_string(name.size());
}

// "calc" becomes "custom_calc".
std::string registry_name(std::string_view tool_name) { return std::string(kCustomPrefix) + std::string(tool_name); }

std::optional<json::object> read_metadata(const fs::path& tool_folder) {
  // A pipe, device or oversized file in its place reads as no metadata, like an unreadable one.
  const base::FileRead read = base::read_regular_file(tool_folder / kMetadataFile, {.max_bytes = base::kSettingsFileCap});
  if (!read.ok()) return std::nullopt;
  boost::system::error_code ec;
  json::value parsed = base::parse_json(read.bytes, ec);  // also refuses bytes that are not UTF-8 in its texts
  if (ec || !parsed.is_object()) return std::nullopt;
  // The object is moved out of the parsed value rather than copied.
  return std::move(parsed.get_object());
}

std::string text_file_bytes(std::string_view text) {
#ifdef _WIN32
  std::string bytes;
  for (char c : text) {
    // On Windows each \n becomes \r\n, so a text already holding \r\n ends as \r\r\n.
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
#else
  return std::string(text);
#endif
}

fs::path write_custom_tool(std::string_view tool_name, std::string_view description, std::string_view code,
                           std::string_view created_by) {
  const fs::path folder = custom_tools_folder() / tool_name;
  const fs::path script = folder / kScriptFile;
  json::object metadata;
  metadata["name"] = tool_name;
  metadata["description"] = description;
  // The metadata records the script's full path as it was at writing time.
  metadata["script"] = script.string();
  metadata["created_by"] = created_by;
  // Both files are measured against what their readers take before either is written.
  const std::string script_bytes = text_file_bytes(code);
  const std::string metadata_bytes = text_file_bytes(base::to_json_file_text(metadata));
  // The measured sizes are those of the bytes as written, line-ending conversion included, and the
  // check runs before the folder exists, so an oversized tool leaves nothing behind.
  base::check_storable(kScriptFile, script_bytes.size(), base::kDocumentCap);
  base::check_storable(kMetadataFile, metadata_bytes.size(), base::kSettingsFileCap);
  files::make_private_folders(folder);
  // The script is written first; if the metadata write then fails, the script stays, and such a
  // folder still loads, with an empty description.
  files::write_atomically(script, script_bytes, kFileMode, base::kDocumentCap);
  files::write_atomically(folder / kMetadataFile, metadata_bytes, kFileMode, base::kSettingsFileCap);
  return script;
}

std::vector<StoredTool> stored_custom_tools() {
  std::vector<StoredTool> tools;
  std::error_code ec;
  const fs::path root = custom_tools_folder();
  // A missing or unreadable folder answers an empty list.
  if (!fs::is_directory(root, ec)) return tools;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    const fs::path script = entry.path() / kScriptFile;
    // The shared ec makes a failed test read as false, so an entry that cannot be examined is
    // skipped.
    if (!is_valid_tool_name(name) || !fs::is_directory(entry.path(), ec) || !fs::is_regular_file(script, ec)) continue;
    if (!trusted_tool(entry.path(), script)) {
      spdlog::warn("custom tool {} is not loaded: its folder or script belongs to another user or others may write it",
                   name);
      continue;
    }
    std::string description;
    if (auto metadata = read_metadata(entry.path())) {
      if (auto* text = metadata->if_contains("description"); text && text->is_string()) description = text->get_string();
    }
    tools.push_back({name, std::move(description), script});
  }
  // Sorted because directory_iterator visits entries in no fixed order.
  std::sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return tools;
}

}  // namespace ostrel::tools
