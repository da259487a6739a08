// Answers of the desktop context, desktop control, keyboard shortcut and browser routes.
#include "gateway/answer_schemas/answers.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

namespace {

// One pointer shape serves the full desktop context, the unavailable context and the brief status
// context, so a change to its keys shows up in all three answers.
object mouse() { return record("MousePosition", {{"x", integer()}, {"y", integer()}}); }

// All six capability slots of the desktop control status share this shape; "operations" is a list
// of strings, one per operation of that area.
object capability() {
  return record("DesktopCapability", {{"label", text()}, {"description", text()}, {"operations", list_of(text())}});
}

}  // namespace

// An answer passes if it matches either the full context or the unavailable one. The unavailable
// form pins active_app, active_window and category to the single value "unknown" and adds an error
// text, while only the full form carries pid, the nullable details, action_count and
// recent_actions.
object pc_context() {
  // Here the timestamp is a plain number of seconds, unlike the ISO 8601 text timestamps the other
  // answer files use, and target_app may be null.
  object action = record("RecentAction", {{"action", text()}, {"target_app", nullable(text())},
                                          {"timestamp", with_description(number(), "seconds since the Unix epoch")}});
  // pid, browser_tab and document are listed keys whose value may be null, so a reader should test
  // each for null rather than for presence.
  object context = record("DesktopContext", {{"active_app", text()},
                                             {"active_window", text()},
                                             {"category", text()},
                                             {"pid", nullable(integer())},
                                             {"browser_tab", nullable(text())},
                                             {"document", nullable(text())},
                                             {"mouse", mouse()},
                                             {"summary", text()},
                                             {"action_count", integer()},
                                             {"recent_actions", list_of(std::move(action))}});
  // Where the desktop cannot be read, the answer says why instead of the window details.
  object unavailable = record("DesktopContextUnavailable", {{"active_app", text_enum({"unknown"})},
                                                            {"active_window", text_enum({"unknown"})},
                                                            {"category", text_enum({"unknown"})},
                                                            {"mouse", mouse()},
                                                            {"summary", text()},
                                                            {"error", text()}});
  // Example:
  // {"active_app":"unknown","active_window":"unknown","category":"unknown","mouse":{"x":0,"y":0},"summary":"…","error":"…"}
  // carries none of pid, action_count or recent_actions, so only the unavailable shape describes
  // it.
  return any_of({std::move(context), std::move(unavailable)});
}

object pc_status() {
  // category and mouse are wrapped in optional and may be left out, so this brief context is
  // looser than the full one that pc_context describes.
  object context = record("DesktopContextBrief", {{"active_app", text()},
                                                  {"active_window", text()},
                                                  optional("category", text()),
                                                  optional("mouse", mouse())});
  // This is an unnamed object holding exactly these six slots, each of them a DesktopCapability.
  object capabilities = fields({{"context", capability()},
                                {"mouse", capability()},
                                {"keyboard", capability()},
                                {"screen", capability()},
                                {"windows", capability()},
                                {"workflows", capability()}});
  // The constant "available" flag separates the two forms: true brings the context and the
  // capabilities, and false brings nothing else.
  return one_of({record("DesktopControlStatus", {{"available", constant(true)},
                                                 {"context", std::move(context)},
                                                 {"capabilities", std::move(capabilities)}}),
                 record("DesktopControlUnavailable", {{"available", constant(false)}})});
}

// Unlike desktop control, the unavailable form also carries a reason text beside the false flag.
object computer_use() {
  return one_of({record("ComputerUseStatus", {{"available", constant(true)},
                                              {"running", boolean()},
                                              {"iterations", integer()},
                                              {"model", text()},
                                              {"max_iterations", integer()}}),
                 record("ComputerUseUnavailable", {{"available", constant(false)}, {"reason", text()}})});
}

object screenshot() {
  // media_type admits only "image/png", so image_base64 always holds PNG data written as base64
  // text.
  return one_of({record("Screenshot", {{"available", constant(true)},
                                       {"image_base64", text()},
                                       {"media_type", text_enum({"image/png"})}}),
                 // No screenshot yet (no error), or the latest cannot be read (why).
                 record("ScreenshotUnavailable", {{"available", constant(false)}, optional("error", text())})});
}

object pc_workflows() {
  // A listed workflow whose file cannot be used still appears, with the optional error saying why,
  // so a caller must check error before it relies on step_count.
  object workflow = record("SavedWorkflow", {{"name", text()},
                                             {"description", text()},
                                             {"step_count", integer()},
                                             {"file", text()},
                                             optional("error", with_description(text(), "why the file is not a usable workflow"))});
  // A template has only a name, a description and a step count, with no file and no error.
  object templ = record("WorkflowTemplate", {{"name", text()}, {"description", text()}, {"step_count", integer()}});
  // Saved workflows and templates come back as two separate lists in one object.
  return record("WorkflowList", {{"workflows", list_of(std::move(workflow))}, {"templates", list_of(std::move(templ))}});
}

object pc_shortcuts() {
  object shortcut = record("KeyboardShortcut", {{"name", text()},
                                                {"keys", list_of(text())},
                                                {"description", text()}});
  return record("ShortcutList", {{"shortcuts", list_of(std::move(shortcut))}});
}

object browsers() {
  // kind is described with six browser names but is typed as free text rather than as an enum, so
  // a value outside that list still passes.
  object browser = record("DetectedBrowser", {{"kind", with_description(text(), "chrome, chromium, brave, edge, vivaldi or opera")},
                                              {"name", text()},
                                              {"path", text()},
                                              {"version", nullable(text())},
                                              {"is_default", boolean()}});
  return record("BrowserList", {{"browsers", list_of(std::move(browser))}});
}

// The launch answer is the shared message shape with one extra integer, the port.
object browser_launched() { return message({{"port", integer()}}); }

}  // namespace ostrel::gateway::answers
