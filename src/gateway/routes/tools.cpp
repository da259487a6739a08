#include "gateway/routes/tools.hpp"

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::gateway::routes {

namespace {

struct DisplayCategory {
  std::string_view key, label, description, icon;
};

// The categories the user interface shows, in the order it shows them.
constexpr std::array<DisplayCategory, 5> kCategories{{
    {"core", "Core Tools", "Essential system tools", "terminal"},
    {"code", "Code Tools", "Code editing and analysis", "code"},
    {"subprocess", "Subprocess", "Process orchestration", "cpu"},
    {"desktop", "Desktop", "Desktop and browser automation", "monitor"},
    {"custom", "Custom Tools", "Dynamically created tools", "puzzle"},
}};

const std::map<std::string_view, std::string_view>& tool_categories() {
  static const std::map<std::string_view, std::string_view> map{
      {"shell", "core"},        {"filesystem", "core"},       {"process", "core"},     {"system_info", "core"},
      {"code_editor", "code"},  {"code_analysis", "code"},    {"subprocess", "subprocess"},
      {"tool_creator", "subprocess"}, {"pc", "desktop"},      {"browser", "desktop"},  {"clipboard", "desktop"},
      {"desktop", "desktop"},   {"app_manager", "desktop"}};
  return map;
}

// The category of a tool: its entry in the map, else "custom" for a custom tool, else "core".
std::string_view category_of(std::string_view name) {
  if (auto it = tool_categories().find(name); it != tool_categories().end()) return it->second;
  return name.starts_with("custom_") ? "custom" : "core";
}

}  // namespace

awaitable<Result> list_tools(Call&, const AppState& state) {
  if (!state.tool_registry) co_return json::array{};
  co_return state.tool_registry->get_tool_info();
}

awaitable<Result> get_tools_details(Call&, const AppState& state) {
  if (!state.tool_registry) co_return json::object{{"tools", json::array{}}, {"categories", json::object{}}};
  json::value tools = state.tool_registry->get_tool_info();
  json::object categories;
  for (const auto& c : kCategories)
    categories[c.key] = json::object{{"label", c.label}, {"description", c.description}, {"icon", c.icon},
                                     {"tools", json::array{}}};
  // A list of records is required here: anything else, or a record without a text name, is an internal error.
  for (const auto& record : tools.as_array()) {
    const auto category = category_of(record.as_object().at("name").as_string());
    categories[category].as_object()["tools"].as_array().push_back(record);
  }
  const auto total = tools.as_array().size();
  co_return json::object{{"tools", std::move(tools)}, {"categories", std::move(categories)}, {"total", total}};
}

}  // namespace ostrel::gateway::routes
