/*
 * Serves the read-only desktop-control routes: live context, availability and capabilities, the
 * computer-use agent's state, the latest screenshot, saved workflows and keyboard shortcuts. Each
 * handler reads optional members of AppState and mostly turns an absent one into an answer with
 * "available": false instead of an error. full_context and short_context ask the context engine
 * for a DesktopContext (passing true and false respectively) and shape it as JSON. get_pc_context
 * and get_pc_status catch their failures and answer with "unknown" fields. Shortcut descriptions
 * come from a fixed table, with a title-cased form of the name as the fallback.
 */
#include "gateway/routes/desktop.hpp"

#include "gateway/workspace/file_text.hpp"
#include "gateway/workspace/paths.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"

#include <array>
#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace ostrel::gateway::routes {

namespace {

namespace fs = std::filesystem;

// Only this many of the newest log entries go into recent_actions; the full log size is still
// reported as action_count.
constexpr std::size_t kRecentActions = 10;

// Views of string literals, so the whole table can be constexpr.
struct Description {
  std::string_view name;
  std::string_view text;
};

// The count is part of the type: more initialisers than 37 fail to compile, and fewer leave empty
// entries that only an empty name would match.
constexpr std::array<Description, 37> kShortcutDescriptions{{
    {"copy", "Copy selection"},
    {"paste", "Paste from clipboard"},
    {"cut", "Cut selection"},
    {"undo", "Undo last action"},
    {"redo", "Redo last action"},
    {"save", "Save file"},
    {"save_as", "Save file as"},
    {"find", "Find in page"},
    {"replace", "Find and replace"},
    {"select_all", "Select all"},
    {"new_tab", "Open new tab"},
    {"close_tab", "Close current tab"},
    {"reopen_tab", "Reopen closed tab"},
    {"next_tab", "Switch to next tab"},
    {"prev_tab", "Switch to previous tab"},
    {"switch_window", "Switch between windows"},
    {"switch_app", "Switch between apps"},
    {"minimize", "Minimize all windows"},
    {"maximize", "Maximize window"},
    {"lock_screen", "Lock the screen"},
    {"screenshot", "Take screenshot"},
    {"screenshot_area", "Screenshot selected area"},
    {"task_manager", "Open task manager"},
    {"file_explorer", "Open file explorer"},
    {"terminal", "Open terminal"},
    {"address_bar", "Focus browser address bar"},
    {"refresh", "Refresh page"},
    {"hard_refresh", "Hard refresh (clear cache)"},
    {"dev_tools", "Open developer tools"},
    {"zoom_in", "Zoom in"},
    {"zoom_out", "Zoom out"},
    {"zoom_reset", "Reset zoom"},
    {"go_back", "Go back"},
    {"go_forward", "Go forward"},
    {"new_window", "Open new window"},
    {"close_window", "Close window"},
    {"spotlight", "Open search / spotlight"},
}};

// One capability row; the operations keep the order they are given in.
json::object capability(std::string_view label, std::string_view description,
                        std::initializer_list<std::string_view> operations) {
  json::array ops;
  for (auto op : operations) ops.emplace_back(op);
  return json::object{{"label", label}, {"description", description}, {"operations", std::move(ops)}};
}

// What desktop control can do, whatever the tool at hand offers.
json::object capability_table() {
  // Rebuilt on every call from fixed text, so a status answer always lists all six groups.
  return json::object{
      {"context", capability("Context Awareness",
                             "Always knows which app/window is active. Prevents typing into the wrong window.",
                             {"get_context", "active_window"})},
      {"mouse", capability("Mouse Control", "Smooth human-like mouse movement, clicking, dragging, scrolling",
                           {"move", "click", "double_click", "right_click", "drag", "scroll", "hover"})},
      {"keyboard", capability("Keyboard Control", "Natural typing, key presses, hotkeys, and cross-platform shortcuts",
                              {"type", "press", "hotkey", "shortcut", "key_down", "key_up", "list_shortcuts"})},
      {"screen", capability("Screen Reading", "Screenshots, OCR text reading, element detection, color finding",
                            {"screenshot", "read_screen", "find_text", "find_elements", "get_pixel_color", "find_color",
                             "wait_for_text", "wait_for_change", "screen_info"})},
      {"windows", capability("Window Management", "List, focus, snap, tile, resize, and manage application windows",
                             {"list_windows", "find_window", "focus", "close_window", "minimize", "maximize",
                              "move_window", "resize", "snap_left", "snap_right", "snap_top", "snap_bottom",
                              "snap_quarter", "tile", "active_window"})},
      {"workflows", capability("Workflow Automation", "Create, save, and replay multi-step action sequences",
                               {"run_workflow", "save_workflow", "list_workflows", "list_templates", "get_template",
                                "delete_workflow"})},
  };
}

// Throws when there is no engine; get_pc_context and get_pc_status catch this and fold it into
// their answers.
pc::ContextEngine& context_engine(const AppState& state) {
  if (!state.context_engine) throw std::runtime_error("Desktop context engine not available");
  return *state.context_engine;
}

// The desktop-control tool of the tool registry, or null when there is no registry or no such tool.
pc::PcTool* pc_tool(const AppState& state) { return state.tool_registry ? state.pc_tool.get() : nullptr; }

// An absent value becomes JSON null instead of a dropped key, so the context answer keeps the same
// keys every time.
json::value optional_text(const std::optional<std::string>& text) { return text ? json::value(*text) : nullptr; }

// A missing "action" or "timestamp" throws, and get_pc_context then answers with its "unknown"
// fallback, so one malformed entry among the newest ten hides the whole context.
const json::value& required_key(const json::object& entry, std::string_view key) {
  const json::value* value = entry.if_contains(key);
  if (value == nullptr) throw std::runtime_error("Action log entry without \"" + std::string(key) + "\"");
  return *value;
}

json::array recent_actions(const json::array& log) {
  json::array recent;
  // The comparison avoids unsigned underflow: a log of 25 entries gives first = 15 (entries 15 to
  // 24), and a log of 4 gives first = 0.
  const std::size_t first = log.size() > kRecentActions ? log.size() - kRecentActions : 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    // A non-object entry throws instead of being skipped.
    if (!log[i].is_object()) throw std::runtime_error("Action log entry is not an object");
    const auto& entry = log[i].get_object();
    const json::value* target = entry.if_contains("target_app");
    // "target_app" is optional in an entry and becomes null when it is missing.
    recent.push_back(json::object{{"action", required_key(entry, "action")},
                                  {"target_app", target ? *target : json::value(nullptr)},
                                  {"timestamp", required_key(entry, "timestamp")}});
  }
  return recent;
}

awaitable<json::object> full_context(const AppState& state) {
  pc::ContextEngine& engine = context_engine(state);
  // The full answer asks the engine with true; short_context passes false.
  const pc::DesktopContext c = co_await engine.get_context(true);
  const json::array& log = engine.action_log().entries();
  co_return json::object{
      {"active_app", c.active_app_name},
      {"active_window", c.active_window_title},
      {"category", c.active_app_category},
      {"pid", c.active_window_pid ? json::value(*c.active_window_pid) : json::value(nullptr)},
      {"browser_tab", optional_text(c.active_browser_tab)},
      {"document", optional_text(c.active_document)},
      {"mouse", json::object{{"x", c.mouse_x}, {"y", c.mouse_y}}},
      {"summary", c.summary()},
      {"action_count", log.size()},
      {"recent_actions", recent_actions(log)},
  };
}

awaitable<json::object> short_context(const AppState& state) {
  const pc::DesktopContext c = co_await context_engine(state).get_context(false);
  co_return json::object{{"active_app", c.active_app_name},
                         {"active_window", c.active_window_title},
                         {"category", c.active_app_category},
                         {"mouse", json::object{{"x", c.mouse_x}, {"y", c.mouse_y}}}};
}

}  // namespace

// Always answers with a context-shaped object: on any exception the message is kept and sent
// twice, once inside the summary and once as "error", beside "unknown" fields and a mouse at 0,0.
awaitable<Result> get_pc_context(Call&, const AppState& state) {
  std::string error;
  try {
    co_return json::value(co_await full_context(state));
  } catch (const std::exception& e) {
    error = e.what();
  }
  co_return json::value(json::object{{"active_app", "unknown"},
                                     {"active_window", "unknown"},
                                     {"category", "unknown"},
                                     {"mouse", json::object{{"x", 0}, {"y", 0}}},
                                     {"summary", "Context unavailable: " + error},
                                     {"error", error}});
}

awaitable<Result> get_pc_status(Call&, const AppState& state) {
  // No registry or no desktop-control tool: only "available": false, with no context or
  // capabilities.
  if (pc_tool(state) == nullptr) co_return json::value(json::object{{"available", false}});
  json::object context;
  try {
    // The tool can exist without a context engine; in that case, or on any other failure, only two
    // "unknown" fields stand in for the context.
    context = co_await short_context(state);
  } catch (const std::exception&) {
    // The status only says the context cannot be read now; /pc/context tells why.
    context = json::object{{"active_app", "unknown"}, {"active_window", "unknown"}};
  }
  co_return json::value(
      json::object{{"available", true}, {"context", std::move(context)}, {"capabilities", capability_table()}});
}

awaitable<Result> get_computer_use_status(Call&, const AppState& state) {
  // The reason text is fixed whatever the actual cause of the missing agent.
  if (!state.cu_agent)
    co_return json::value(json::object{
        {"available", false}, {"reason", "No Anthropic API key configured or anthropic package not installed"}});
  const pc::ComputerUseAgent& agent = *state.cu_agent;
  co_return json::value(json::object{{"available", true},
                                     {"running", agent.is_running()},
                                     {"iterations", agent.iteration_count()},
                                     {"model", agent.model()},
                                     {"max_iterations", agent.max_iterations()}});
}

awaitable<Result> get_latest_screenshot(Call&, const AppState&) {
  const fs::path file = workspace::home_folder() / ".ostrel" / "screenshots" / "latest.png";
  base::FileRead read = base::read_regular_file(file, {.max_bytes = base::kImageCap});
  // A missing file is not an error, so the answer carries no "error" key; other read failures,
  // such as an oversize or non-regular file, report their message.
  if (read.outcome == base::ReadOutcome::missing) co_return json::value(json::object{{"available", false}});
  if (!read.ok()) co_return json::value(json::object{{"available", false}, {"error", read.failure(file).what()}});
  // As on every route that serves a file: the file read (by device and inode, whatever link led
  // there) is never one that holds the gateway's secrets.
  if (base::is_secret_file(read.facts))
    co_return json::value(json::object{{"available", false}, {"error", "Access denied"}});
  // Any exception while encoding or building the answer becomes "available": false with its
  // message.
  try {
    co_return json::value(json::object{
        {"available", true}, {"image_base64", workspace::base64(read.bytes)}, {"media_type", "image/png"}});
  } catch (const std::exception& e) {
    co_return json::value(json::object{{"available", false}, {"error", e.what()}});
  }
}

awaitable<Result> list_pc_workflows(Call&, const AppState& state) {
  pc::PcTool* tool = pc_tool(state);
  // The store can be absent even when the tool exists; both lists are then empty.
  pc::WorkflowStore* store = tool ? tool->workflow_store() : nullptr;
  if (store == nullptr) co_return json::value(json::object{{"workflows", json::array{}}, {"templates", json::array{}}});
  json::array workflows = store->list_workflows();
  co_return json::value(json::object{{"workflows", std::move(workflows)}, {"templates", store->list_templates()}});
}

// The table match is exact and case-sensitive; only a name that is not in the table falls through
// to the generated form.
std::string shortcut_description(std::string_view name) {
  for (const auto& [known, text] : kShortcutDescriptions)
    if (known == name) return std::string(text);
  // Title case with "_" as a space: a letter after a non-letter starts a word ("f11" -> "F11").
  std::string words(name);
  bool word_start = true;
  for (char& ch : words) {
    if (ch == '_') ch = ' ';
    const auto c = static_cast<unsigned char>(ch);
    // Bytes at or above 0x80 count as letters for word boundaries, so a multibyte character does
    // not start a new word after it; only what isalpha accepts has its case changed.
    const bool letter = std::isalpha(c) || c >= 0x80;
    if (std::isalpha(c)) ch = static_cast<char>(word_start ? std::toupper(c) : std::tolower(c));
    // Digits and punctuation start a new word: "page_up2x" becomes "Page Up2X".
    word_start = !letter;
  }
  return words;
}

awaitable<Result> list_pc_shortcuts(Call&, const AppState& state) {
  // Unlike the other routes here, a missing keyboard is an error, not an "available": false
  // answer.
  if (!state.keyboard) throw std::runtime_error("Keyboard control is not available");
  json::array shortcuts;
  // Shortcuts keep the order list_shortcuts gives; each one's keys are moved into the answer.
  for (auto& [name, keys] : state.keyboard->list_shortcuts())
    shortcuts.push_back(json::object{{"name", name}, {"keys", std::move(keys)}, {"description", shortcut_description(name)}});
  co_return json::value(json::object{{"shortcuts", std::move(shortcuts)}});
}

}  // namespace ostrel::gateway::routes
