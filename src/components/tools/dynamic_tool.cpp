#include "components/tools/dynamic_tool.hpp"

#include "components/tools/custom_tool_store.hpp"
#include "base/json_text.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string_view>
#include <utility>

namespace ostrel::tools {

namespace json = boost::json;

namespace {

// Runs as `python -c <runner> <script>`, the arguments on standard input. Exit status 0 with the
// result on standard output, or non-zero with the reason last on standard error.
constexpr std::string_view kRunner = R"PY(
import importlib.util, json, os, sys

def _run():
    script = sys.argv[1]
    args = json.loads(sys.stdin.read() or "{}")
    # The result gets a channel of its own (not inherited by what the script starts); whatever the
    # script or its children print goes to the error stream.
    result_stream = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    sys.path.insert(0, os.path.dirname(script))
    found = importlib.util.spec_from_file_location("custom_tool", script)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    main = getattr(module, "main", None)
    if not callable(main):
        sys.stderr.write("the script defines no main(args) function\n")
        sys.exit(2)
    result = json.dumps(main(args), allow_nan=False)
    result_stream.write(result)
    result_stream.flush()

_run()
)PY";

// The last line of the error stream that holds something: a traceback's own summary.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto start = text.find_last_of("\r\n");
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// Whether JSON text holds a \uD800-\uDFFF escape that is not half of a pair: Python writes a
// string holding a lone surrogate so, and the reader refuses it, as it stands for no character.
// Backslashes occur only inside strings, so every one starts an escape.
bool has_lone_surrogate(std::string_view text) {
  auto code_unit = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  bool awaiting_low = false;  // a high surrogate was read; its low half must follow at once
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      if (awaiting_low) return true;
      continue;
    }
    const std::optional<unsigned> unit = i + 1 < text.size() && text[i + 1] == 'u' ? code_unit(i + 2) : std::nullopt;
    const bool high = unit && *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = unit && *unit >= 0xDC00 && *unit <= 0xDFFF;
    if (awaiting_low != low) return true;
    awaiting_low = high;
    i += unit ? 5 : 1;
  }
  return awaiting_low;
}

// Why the printed result could not be read. The runner prints json.dumps of main's result, so
// the text is JSON; what it may hold that no reader here takes is named for what it is.
std::string unreadable_result(std::string_view out, const boost::system::error_code& ec) {
  if (ec == json::error::too_deep)
    return "the result is nested more than " + std::to_string(base::kJsonDepthLimit) + " levels deep";
  if (has_lone_surrogate(out))
    return "the result holds a lone surrogate escape (\\ud800 to \\udfff without its pair), which is no "
           "Unicode character";
  if (out.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the script printed no JSON result";
  return "the script's result is not JSON (" + ec.message() + ")";
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

DynamicTool::DynamicTool(std::string tool_name, std::string tool_description, std::filesystem::path script_path,
                         std::shared_ptr<SubprocessManager> subprocess_manager, std::chrono::milliseconds time_limit)
    : tool_name_(std::move(tool_name)),
      description_(std::move(tool_description)),
      script_(std::move(script_path)),
      manager_(std::move(subprocess_manager)),
      time_limit_(time_limit) {}

std::string DynamicTool::name() const { return registry_name(tool_name_); }

json::object DynamicTool::info() const {
  json::object parameters{{"type", "object"},
                          {"description", "The arguments handed to the script's main(args) as a dict."},
                          {"additionalProperties", true}};
  return {{"name", name()}, {"description", description_}, {"parameters", std::move(parameters)}, {"source", "custom"}};
}

boost::asio::awaitable<json::value> DynamicTool::run(json::object args) {
  ToolResult result = co_await run_with_text(std::move(args));
  co_return std::move(result.value);
}

boost::asio::awaitable<ToolResult> DynamicTool::run_with_text(json::object args) {
  process::Command command;
  command.argv = {manager_->python(), "-c", std::string(kRunner), script_.string()};
  command.cwd = script_.parent_path();
  command.timeout = time_limit_;
  command.output_limit = kOutputLimit;
  command.input = json::serialize(args);

  process::Outcome outcome;
  try {
    outcome = co_await manager_->run(std::move(command));
  } catch (const process::StartError& e) {
    throw ToolError(name() + ": cannot start the Python interpreter: " + e.what());
  }
  if (outcome.timed_out)
    throw ToolError(name() + ": stopped after " + duration_text(time_limit_) + " without finishing");
  if (outcome.exit_code != 0) {
    std::string reason = last_line(outcome.err);
    if (reason.empty()) reason = "exit status " + std::to_string(outcome.exit_code);
    throw ToolError(name() + " failed: " + reason);
  }
  if (outcome.out_truncated)
    throw ToolError(name() + ": the result is larger than " + std::to_string(kOutputLimit) + " bytes");
  boost::system::error_code ec;
  json::value result = base::parse_json(outcome.out, ec);
  if (ec) throw ToolError(name() + ": " + unreadable_result(outcome.out, ec));
  co_return ToolResult{std::move(result), std::move(outcome.out)};
}

}  // namespace ostrel::tools
