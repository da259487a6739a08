/*
 * Builds the gateway's built-in tools as BuiltinTool records, each pairing a name, a description
 * and a JSON Schema of parameters with a coroutine that receives the call's arguments object.
 * Argument helpers turn missing or ill-typed values into ToolError, which is how a tool reports a
 * bad call; file-system and start failures caught inside the coroutines are rethrown as ToolError
 * as well. The filesystem tool passes every path through agent_path before it reads, writes or
 * lists. The subprocess and system_info tools share the caller's SubprocessManager, and the tool
 * creator stores a script through the custom tool store and registers it through a weak registry
 * pointer.
 */
#include "components/tools/builtin_tools.hpp"

#include "components/files/atomic_write.hpp"
#include "components/tools/custom_tool_store.hpp"
#include "components/tools/dynamic_tool.hpp"
#include "base/safe_read.hpp"

#include <boost/json.hpp>
#include <boost/locale/encoding_errors.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>
#include <utility>

namespace ostrel::tools {

namespace json = boost::json;
using boost::asio::awaitable;

namespace {

// A built-in tool: its record and the coroutine that does the work.
class BuiltinTool : public Tool {
 public:
  using Work = std::function<awaitable<json::value>(json::object)>;
  // The manager is kept only so subprocess_manager() can hand it on; tools that run no program
  // leave it null.
  BuiltinTool(std::string name, std::string description, json::object parameters, Work work,
              std::shared_ptr<SubprocessManager> manager = nullptr)
      : name_(std::move(name)),
        description_(std::move(description)),
        parameters_(std::move(parameters)),
        work_(std::move(work)),
        manager_(std::move(manager)) {}

  std::string name() const override { return name_; }
  json::object info() const override {
    // The record the registry lists for this tool; "source" marks it as built in.
    return {{"name", name_}, {"description", description_}, {"parameters", parameters_}, {"source", "builtin"}};
  }
  // Returns the coroutine made by work_ without awaiting it; the arguments are moved in, so the
  // coroutine owns them.
  awaitable<json::value> run(json::object args) override { return work_(std::move(args)); }
  std::shared_ptr<SubprocessManager> subprocess_manager() const override { return manager_; }

 private:
  std::string name_;
  std::string description_;
  json::object parameters_;
  Work work_;
  std::shared_ptr<SubprocessManager> manager_;
};

// A JSON Schema for an object with these properties and required keys; schema({}, {}) describes a
// tool that takes no arguments.
json::object schema(json::object properties, json::array required) {
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// A missing key and an explicit JSON null count alike: ToolError when required, else an empty
// string, so an empty text and an absent one look the same to callers. Any value that is not a
// string is refused.
std::string text_argument(const json::object& args, std::string_view key, bool required) {
  const json::value* value = args.if_contains(key);
  if (value == nullptr || value->is_null()) {
    if (required) throw ToolError(std::string(key) + " is required");
    return {};
  }
  if (!value->is_string()) throw ToolError(std::string(key) + " must be a text");
  return std::string(value->get_string());
}

// Output of a program as JSON text: bytes that are not UTF-8 are dropped.
std::string utf8_text(const std::string& bytes) {
  // Skip mode drops invalid sequences instead of throwing, so output of any bytes still yields a
  // valid JSON string.
  return boost::locale::conv::utf_to_utf<char>(bytes, boost::locale::conv::skip);
}

// Upper bound, in seconds, on a run's time limit; also published as the schema's maximum.
constexpr double kLongestRunSeconds = 600;

process::Command subprocess_command(const json::object& args) {
  process::Command command;
  const json::value* argv = args.if_contains("argv");
  if (argv == nullptr || !argv->is_array() || argv->get_array().empty())
    throw ToolError("argv must be a non-empty list of texts");
  for (const auto& part : argv->get_array()) {
    if (!part.is_string()) throw ToolError("argv must be a non-empty list of texts");
    command.argv.emplace_back(part.get_string());
  }
  // An empty cwd counts as not given, leaving command.cwd as Command sets it.
  if (auto cwd = text_argument(args, "cwd", false); !cwd.empty()) command.cwd = cwd;
  // Input is set whenever the key is present, and a null input becomes an empty text; only an
  // absent key leaves command.input unset.
  if (args.contains("input")) command.input = text_argument(args, "input", false);
  if (const json::value* seconds = args.if_contains("timeout_seconds"); seconds && !seconds->is_null()) {
    if (!seconds->is_number()) throw ToolError("timeout_seconds must be a number");
    // Out-of-range values are clamped, not refused: 0 becomes 0.001 s, which is 1 ms, and 3600
    // becomes 600 s, which is 600000 ms. Without the key, command.timeout stays as Command sets
    // it.
    const double limit = std::clamp(seconds->to_number<double>(), 0.001, kLongestRunSeconds);
    command.timeout = std::chrono::milliseconds(static_cast<long long>(limit * 1000));
  }
  return command;
}

std::shared_ptr<Tool> make_subprocess_tool(std::shared_ptr<SubprocessManager> manager) {
  json::object properties{
      {"argv", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "The program and its arguments; no shell."}}},
      {"cwd", {{"type", "string"}, {"description", "The folder to run in."}}},
      {"input", {{"type", "string"}, {"description", "Text written to the program's standard input."}}},
      {"timeout_seconds", {{"type", "number"}, {"default", 60}, {"maximum", kLongestRunSeconds}}}};
  auto work = [manager](json::object args) -> awaitable<json::value> {
    process::Command command = subprocess_command(args);
    process::Outcome outcome;
    try {
      // Only a failure to start the program becomes a ToolError; a non-zero exit or a timeout is
      // reported in the result instead.
      outcome = co_await manager->run(std::move(command));
    } catch (const process::StartError& e) {
      throw ToolError(e.what());
    }
    // Both streams go through utf8_text, and the truncated flags say when the manager cut the
    // output short.
    co_return json::object{{"exit_code", outcome.exit_code},       {"timed_out", outcome.timed_out},
                           {"stdout", utf8_text(outcome.out)},     {"stderr", utf8_text(outcome.err)},
                           {"stdout_truncated", outcome.out_truncated}, {"stderr_truncated", outcome.err_truncated}};
  };
  return std::make_shared<BuiltinTool>("subprocess", "Run a program with its arguments (no shell), with a time limit, and capture its output.",
                                       schema(std::move(properties), {"argv"}), std::move(work), manager);
}

namespace fs = std::filesystem;

// 1 MiB, the cap named in read_text_file's "larger than 1 MiB" message.
constexpr std::uintmax_t kLargestRead = 1024 * 1024;
// list_folder answers at most this many entries and sets "truncated" beyond it.
constexpr std::size_t kMostEntries = 1000;

// A path the agent gave: "~" and relative paths are taken from the home folder; links are
// followed. The gateway's own state folder (settings, secrets, access token) is out of reach.
fs::path agent_path(const std::string& text, const platform::Platform& platform) {
  if (text.empty()) throw ToolError("path is required");
  if (text.find('\0') != std::string::npos) throw ToolError("path must not hold a NUL character");
  // Only "~" and a leading "~/" are expanded; "~bob/f" stays relative and becomes home/~bob/f
  // below.
  fs::path path = text == "~" ? platform.home() : text.starts_with("~/") ? platform.home() / text.substr(2) : fs::path(text);
  if (path.is_relative()) path = platform.home() / path;
  // Resolves links and ".." for the part that exists, so a link pointing into the state folder is
  // caught by the check below.
  path = fs::weakly_canonical(path);
  const fs::path state = fs::weakly_canonical(platform.home() / ".ostrel");
  // Compares components, not characters: with state /home/u/.ostrel, the path
  // /home/u/.ostrel/settings matches every state component and is refused, while /home/u/.ostrelx
  // differs in its last component and passes.
  auto [end, _] = std::mismatch(state.begin(), state.end(), path.begin(), path.end());
  if (end == state.end()) throw ToolError("the gateway's own folder " + state.string() + " is not reachable with this tool");
  return path;
}

json::value read_text_file(const fs::path& path) {
  // The read is capped, and each refused outcome maps to its own message; any other failure is
  // reported through read.failure.
  base::FileRead read = base::read_regular_file(path, {.max_bytes = kLargestRead});
  if (read.outcome == base::ReadOutcome::missing || read.outcome == base::ReadOutcome::not_regular)
    throw ToolError(path.string() + " is not a file");
  if (read.outcome == base::ReadOutcome::too_large) throw ToolError(path.string() + " is larger than 1 MiB");
  if (!read.ok()) throw ToolError(read.failure(path).what());
  std::string bytes = std::move(read.bytes);
  try {
    // Converts in stop mode only to validate: the converted copy is discarded and the original
    // bytes are answered.
    boost::locale::conv::utf_to_utf<char>(bytes, boost::locale::conv::stop);
  } catch (const boost::locale::conv::conversion_error&) {
    throw ToolError(path.string() + " is not UTF-8 text");
  }
  return json::object{{"path", path.string()}, {"content", std::move(bytes)}};
}

json::value write_text_file(const fs::path& path, const std::string& content) {
  // Writing never creates folders; the parent must already exist.
  if (!fs::is_directory(path.parent_path())) throw ToolError("the folder " + path.parent_path().string() + " does not exist");
  struct stat facts {};
  // stat follows links, so an existing target's mode is kept; 07777 keeps the permission, setuid,
  // setgid and sticky bits and drops the file type. A new file gets 0644.
  const mode_t mode = ::stat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0644;  // an existing file keeps its mode
  files::write_atomically(path, content, mode);
  return json::object{{"path", path.string()}, {"bytes", content.size()}};
}

json::value list_folder(const fs::path& path) {
  if (!fs::is_directory(path)) throw ToolError(path.string() + " is not a folder");
  // The whole folder is read and sorted by name before the cap applies, so a large folder answers
  // its first 1000 names in order.
  std::vector<fs::directory_entry> found{fs::directory_iterator(path), fs::directory_iterator()};
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  json::array entries;
  for (const auto& entry : found) {
    if (entries.size() == kMostEntries) break;
    std::error_code ec;
    // The link test comes first, so a link to a folder is reported as "link"; a test whose error
    // lands in ec answers false, so an unreadable entry ends as "other".
    const auto type = entry.is_symlink(ec) ? "link" : entry.is_directory(ec) ? "directory" : entry.is_regular_file(ec) ? "file" : "other";
    json::object item{{"name", utf8_text(entry.path().filename().string())}, {"type", type}};
    // When the size cannot be read, file_size(ec) returns the largest uintmax_t value.
    if (std::string_view(type) == "file") item["size"] = entry.file_size(ec);
    entries.push_back(std::move(item));
  }
  // truncated is true only above 1000 entries; exactly 1000 is not truncated.
  return json::object{{"path", path.string()}, {"entries", std::move(entries)}, {"truncated", found.size() > kMostEntries}};
}

std::shared_ptr<Tool> make_filesystem_tool(std::shared_ptr<const platform::Platform> platform) {
  json::object properties{
      {"action", {{"type", "string"}, {"enum", json::array{"read", "write", "list"}}}},
      {"path", {{"type", "string"}, {"description", "Absolute, or relative to the home folder."}}},
      {"content", {{"type", "string"}, {"description", "The text to write (action write)."}}}};
  auto work = [platform](json::object args) -> awaitable<json::value> {
    const std::string action = text_argument(args, "action", true);
    // The action is checked before the path, so a bad action is reported even when no path was
    // given.
    if (action != "read" && action != "write" && action != "list") throw ToolError("action must be read, write or list");
    try {
      const fs::path path = agent_path(text_argument(args, "path", true), *platform);
      if (action == "read") co_return read_text_file(path);
      // content is required only for write; read and list never look at it.
      if (action == "write") co_return write_text_file(path, text_argument(args, "content", true));
      co_return list_folder(path);
    } catch (const std::system_error& e) {  // file-system errors, with the path they concern
      throw ToolError(e.what());
    }
  };
  return std::make_shared<BuiltinTool>("filesystem", "Read a text file, write one (replaced whole, atomically) or list a folder.",
                                       schema(std::move(properties), {"action", "path"}), std::move(work));
}

std::shared_ptr<Tool> make_system_info_tool(std::shared_ptr<SubprocessManager> manager,
                                            std::shared_ptr<const platform::Platform> platform) {
  auto work = [manager, platform](json::object) -> awaitable<json::value> {
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so the name stays terminated
    // even when cut short; on failure the name is empty.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // hardware_concurrency answers 0 when it cannot tell.
    co_return json::object{{"system", platform->system()},
                           {"hostname", utf8_text(host)},
                           {"home", utf8_text(platform->home().string())},
                           {"cpu_count", std::thread::hardware_concurrency()},
                           {"python", manager->python()}};
  };
  return std::make_shared<BuiltinTool>("system_info", "Facts about this computer: operating system, host name, home folder, processors, Python interpreter.",
                                       schema({}, {}), std::move(work));
}

}  // namespace

// The vector's order is the order the registry lists these tools.
std::vector<std::shared_ptr<Tool>> builtin_tools(std::shared_ptr<SubprocessManager> manager,
                                                 std::shared_ptr<const platform::Platform> platform) {
  return {make_filesystem_tool(platform), make_system_info_tool(manager, platform), make_subprocess_tool(manager)};
}

// The registry holds this tool, so a weak pointer back keeps the two from holding each other
// alive.
std::shared_ptr<Tool> make_tool_creator(std::weak_ptr<ToolRegistry> registry, std::shared_ptr<SubprocessManager> manager) {
  json::object properties{
      {"tool_name", {{"type", "string"}, {"pattern", "^[a-z][a-z0-9_]*$"}}},
      {"description", {{"type", "string"}}},
      {"code", {{"type", "string"}, {"description", "Python source defining main(args: dict) -> dict."}}}};
  auto work = [registry, manager](json::object args) -> awaitable<json::value> {
    const std::string tool_name = text_argument(args, "tool_name", true);
    const std::string description = text_argument(args, "description", false);
    const std::string code = text_argument(args, "code", true);
    // The name is checked here too; the schema's pattern alone does not hold back a call.
    if (!is_valid_tool_name(tool_name))
      throw ToolError("tool_name must be a lower-case letter followed by lower-case letters, digits and underscores");
    // A plain text search: the code is neither parsed nor run before it is stored.
    if (code.find("def main(") == std::string::npos) throw ToolError("code must define main(args: dict) -> dict");
    // Stored with created_by "agent"; a failure to store throws out of the coroutine before any
    // registration.
    const auto script = write_custom_tool(tool_name, description, code, "agent");
    // When the registry is gone, the tool stays stored on disk and the answer says "registered":
    // false.
    auto live = registry.lock();
    // register_tool replaces a tool of the same name, so creating a tool again swaps in the new
    // one.
    if (live) live->register_tool(std::make_shared<DynamicTool>(tool_name, description, script, manager));
    co_return json::object{{"created", true}, {"tool_name", registry_name(tool_name)},
                           {"path", script.string()}, {"registered", live != nullptr}};
  };
  return std::make_shared<BuiltinTool>("tool_creator", "Create a custom Python tool and register it at once.",
                                       schema(std::move(properties), {"tool_name", "code"}), std::move(work));
}

}  // namespace ostrel::tools
