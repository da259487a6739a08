#include "gateway/routes/custom_tools.hpp"

#include "components/tools/custom_tool_store.hpp"
#include "components/tools/dynamic_tool.hpp"
#include "gateway/records.hpp"
#include "gateway/workspace/file_text.hpp"
#include "base/safe_read.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::gateway::routes {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPreviewLines = 20;

// Lines separated by "\n", "\r" or "\r\n"; a final line break starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// A character Python's str.strip() removes: the Unicode White_Space characters and the ASCII
// separators U+001C to U+001F.
bool python_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether UTF-8 text holds nothing but such white space. Text that is not UTF-8 holds something.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (!python_space(c)) return false;
    i += length;
  }
  return true;
}

// A script's text, or why it cannot be shown.
struct ScriptText {
  std::string text;
  std::string error;  // empty when `text` is the script
};

// Its bytes must be UTF-8, the encoding scripts are written in. Only a regular file is read: a
// pipe or device in its place is never waited on.
ScriptText read_script(const fs::path& file) {
  base::FileRead read = base::read_regular_file(file, {.max_bytes = base::kDocumentCap});
  if (!read.ok()) return {{}, read.failure(file).what()};
  if (!workspace::valid_utf8(read.bytes)) return {{}, file.string() + " is not UTF-8 text"};
  return {std::move(read.bytes), {}};
}

json::object tool_entry(const fs::path& folder) {
  const fs::path script = folder / tools::kScriptFile;
  std::error_code ec;
  const bool has_script = fs::exists(script, ec);
  json::object entry{{"name", folder.filename().string()}, {"description", ""}, {"has_script", has_script},
                     {"path", folder.string()}};
  // Metadata that cannot be read or is not a JSON object leaves the entry as it is.
  if (auto metadata = tools::read_metadata(folder)) {
    const auto* description = metadata->if_contains("description");
    entry["description"] = description ? *description : json::value("");
    const auto* created_by = metadata->if_contains("created_by");
    entry["created_by"] = created_by ? *created_by : json::value("unknown");
  }
  if (has_script) {
    const ScriptText code = read_script(script);
    if (!code.error.empty()) {
      // One script that cannot be read is shown with the reason; the other tools are listed as ever.
      entry["error"] = code.error;
      return entry;
    }
    const auto lines = split_lines(code.text);
    std::string preview;
    for (std::size_t i = 0; i < std::min(lines.size(), kPreviewLines); ++i) {
      if (i > 0) preview += '\n';
      preview += lines[i];
    }
    entry["code_lines"] = lines.size();
    entry["code_preview"] = std::move(preview);
  }
  return entry;
}

// The subprocess manager of the built-in subprocess tool, so custom tools share its children;
// a manager of their own when there is none.
std::shared_ptr<tools::SubprocessManager> shared_manager(tools::ToolRegistry& registry) {
  if (auto subprocess = registry.get("subprocess"))
    if (auto manager = subprocess->subprocess_manager()) return manager;
  return std::make_shared<tools::SubprocessManager>();
}

}  // namespace

awaitable<Result> list_custom_tools(Call&, const AppState&) {
  const fs::path root = tools::custom_tools_folder();
  if (!fs::exists(root)) co_return json::object{{"tools", json::array{}}, {"count", 0}};
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root)) {
    std::error_code ec;
    if (entry.is_directory(ec)) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  json::array entries;
  for (const auto& folder : folders) entries.push_back(tool_entry(folder));
  const auto count = entries.size();
  co_return json::object{{"tools", std::move(entries)}, {"count", count}};
}

awaitable<Result> create_custom_tool(Call& call, const AppState& state) {
  const auto& body = call.body<CreateCustomToolRequest>();
  if (!tools::is_valid_tool_name(body.tool_name))
    throw HttpError(400, "Tool name must be lowercase, start with a letter, and contain only letters, numbers, and underscores.");
  if (auto too_long = tools::tool_name_too_long(body.tool_name)) throw HttpError(400, *too_long);
  if (blank(body.code)) throw HttpError(400, "Code cannot be empty.");
  if (body.code.find("def main(") == std::string::npos)
    throw HttpError(400, "Code must define a 'main(args: dict) -> dict' function.");

  const fs::path script = tools::write_custom_tool(body.tool_name, body.description, body.code, "ui_wizard");

  bool registered = false;
  if (body.auto_register && state.tool_registry) {
    // The tool is stored either way: a registration that fails shows only as "registered": false.
    try {
      auto& registry = *state.tool_registry;
      registry.register_tool(std::make_shared<tools::DynamicTool>(body.tool_name, body.description, script,
                                                                  shared_manager(registry)));
      registered = true;
    } catch (const std::exception&) {
      registered = false;
    }
  }
  co_return json::object{{"created", true},
                         {"tool_name", body.tool_name},
                         {"description", body.description},
                         {"path", script.string()},
                         {"registered", registered},
                         {"code_lines", split_lines(body.code).size()}};
}

awaitable<Result> delete_custom_tool(Call& call, const AppState& state) {
  const std::string& tool_name = call.path("tool_name");
  // Only a name that follows the tool name rule names a tool folder; any other never reaches the disk.
  const fs::path folder = tools::custom_tools_folder() / tool_name;
  std::error_code unreachable;  // a name too long for a folder names none
  if (!tools::is_valid_tool_name(tool_name) || !fs::is_directory(folder, unreachable))
    throw HttpError(404, "Custom tool not found: " + tool_name);
  fs::remove_all(folder);  // a folder that is a link loses the link, never what it points to
  if (state.tool_registry) state.tool_registry->unregister(tools::registry_name(tool_name));
  co_return json::object{{"message", "Deleted custom tool: " + tool_name}};
}

}  // namespace ostrel::gateway::routes
