#pragma once
#include "gateway/routes/handler.hpp"

#include <string>
#include <string_view>

namespace ostrel::gateway::routes {

// GET /pc/context: the live desktop context and the latest actions; failures folded into the answer.
awaitable<Result> get_pc_context(Call& call, const AppState& state);
// GET /pc/status: whether desktop control is available, a short context and the capability table.
awaitable<Result> get_pc_status(Call& call, const AppState& state);
// GET /pc/computer-use: the computer-use agent's state.
awaitable<Result> get_computer_use_status(Call& call, const AppState& state);
// GET /pc/screenshot: the latest screenshot as base64.
awaitable<Result> get_latest_screenshot(Call& call, const AppState& state);
// GET /pc/workflows: saved workflows and templates of the desktop-control tool.
awaitable<Result> list_pc_workflows(Call& call, const AppState& state);
// GET /pc/shortcuts: the keyboard shortcuts of this platform with their descriptions.
awaitable<Result> list_pc_shortcuts(Call& call, const AppState& state);

// The description of a shortcut: from the table, else its name in words ("paste_plain" -> "Paste Plain").
std::string shortcut_description(std::string_view name);

}  // namespace ostrel::gateway::routes
