#pragma once
// The custom tools the user made: one folder per tool in $HOME/.ostrel/custom_tools, named by the
// tool name, holding the script "tool.py" and its "metadata.json".
#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tools {

inline constexpr std::string_view kScriptFile = "tool.py";
inline constexpr std::string_view kMetadataFile = "metadata.json";
inline constexpr std::string_view kCustomPrefix = "custom_";

// $HOME/.ostrel/custom_tools, with the home folder read at call time.
std::filesystem::path custom_tools_folder();

// A lower-case ASCII letter, then lower-case ASCII letters, digits and underscores.
bool is_valid_tool_name(std::string_view name);

// Why a valid tool name cannot name a folder: longer than a file name can be. Absent when it can.
std::optional<std::string> tool_name_too_long(std::string_view name);

// The name the registry knows a custom tool by: "custom_" + tool name.
std::string registry_name(std::string_view tool_name);

// The parsed "metadata.json" of a tool folder; absent when the file is missing, cannot be read,
// is not JSON or is not a JSON object.
std::optional<boost::json::object> read_metadata(const std::filesystem::path& tool_folder);

// Text as a text-mode file holds it: each line feed is the platform's line separator.
std::string text_file_bytes(std::string_view text);

// Writes the tool's folder (created with its missing parents, an existing one reused), its script
// and its metadata {"name", "description", "script", "created_by"}; each file replaced atomically.
// Returns the path of the script. Throws std::system_error or std::filesystem::filesystem_error;
// base::TooLargeToStore, before anything is written, for a script or metadata larger than their
// readers take.
std::filesystem::path write_custom_tool(std::string_view tool_name, std::string_view description,
                                        std::string_view code, std::string_view created_by);

struct StoredTool {
  std::string name;         // the tool name, without the registry prefix
  std::string description;  // "" when the metadata has none
  std::filesystem::path script;
};

// Every stored tool that can be loaded: a folder whose name follows the tool name rule and that
// holds a script, in order of name.
std::vector<StoredTool> stored_custom_tools();

}  // namespace ostrel::tools
