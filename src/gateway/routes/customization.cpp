#include "gateway/routes/customization.hpp"

#include "gateway/live_update_sender.hpp"
#include "gateway/workspace/file_text.hpp"
#include "gateway/workspace/paths.hpp"
#include "base/json_text.hpp"
#include "http/response.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::gateway::routes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTheme = "custom-theme.css";
constexpr std::string_view kLayout = "ui-config.json";
constexpr std::array<std::string_view, 2> kFiles{kTheme, kLayout};  // in the order a reset reports them

fs::path customization_folder() { return workspace::home_folder() / ".ostrel" / "customization"; }

// A customization file's text; its bytes must be UTF-8, the encoding the files are written in.
// Only a regular file is read: a pipe or device in its place is an error at once, never a wait.
// A link there to one of the gateway's secret files is refused like the file itself.
std::string read_text(const fs::path& file) {
  base::FileRead read = base::read_regular_file(file, {.max_bytes = base::kDocumentCap});
  if (read.facts.st_ino != 0 && base::is_secret_file(read.facts)) throw HttpError(403, "Access denied");
  if (!read.ok()) throw read.failure(file);
  std::string text = std::move(read.bytes);
  if (!workspace::valid_utf8(text)) throw std::runtime_error(file.string() + " is not UTF-8 text");
  return text;
}

}  // namespace

awaitable<Result> get_custom_theme_css(Call&, const AppState&) {
  const fs::path file = customization_folder() / kTheme;
  if (!fs::exists(file)) co_return http::raw_response("/* no custom theme */", "text/css; charset=utf-8");
  http::Response r = http::raw_response(read_text(file), "text/css; charset=utf-8");
  r.headers.emplace_back("Cache-Control", "no-cache");
  co_return r;
}

awaitable<Result> get_ui_config(Call&, const AppState&) {
  const fs::path file = customization_folder() / kLayout;
  json::value layout = json::object{};
  if (fs::exists(file)) {
    std::string text = read_text(file);
    boost::system::error_code ec;
    json::value parsed = base::parse_json(text, ec);
    // A number too large for a double would be written as null: the file's own text says it exactly.
    if (!ec && base::has_non_finite_number(parsed)) co_return http::raw_response(std::move(text), "application/json");
    if (!ec) layout = std::move(parsed);
  }
  co_return http::json_response(layout);
}

awaitable<Result> reset_customization(Call&, const AppState& state) {
  const fs::path folder = customization_folder();
  json::array removed;
  for (std::string_view name : kFiles) {
    if (fs::exists(folder / name)) {
      fs::remove(folder / name);
      removed.emplace_back(name);
    }
  }
  // The reset stands even when no interface can be told.
  if (state.live_updates) {
    json::object notice;
    notice["type"] = "ui_customization_updated";
    notice["changed"] = "all";
    try {
      co_await state.live_updates->broadcast(std::move(notice));
    } catch (const std::exception&) {
    }
  }
  json::object answer;
  answer["status"] = "ok";
  answer["removed"] = std::move(removed);
  co_return http::json_response(answer);
}

}  // namespace ostrel::gateway::routes
