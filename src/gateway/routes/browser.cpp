/*
 * Serves two browser routes. Detection turns each browser the shared detection object reports into
 * a JSON entry. Launch reads executable_path, cdp_port and use_profile from the request's patch
 * and checks them before anything starts. It then asks the detection object for the launch
 * arguments and profile folder, starts the browser detached, and waits a fixed time on the
 * coroutine's executor before answering with the port. A start that throws and a wait that fails
 * both end as one 500 answer.
 */
#include "gateway/routes/browser.hpp"

#include "components/process/process.hpp"
#include "gateway/records.hpp"
#include "base/truth.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::gateway::routes {

namespace {

using namespace std::chrono_literals;

// Time a started browser gets to open its debugging port before the answer.
constexpr auto kStartupWait = 1500ms;
// Used when the patch has no cdp_port; the default then passes the same check as a given port.
constexpr std::int64_t kDefaultPort = 9222;

browser::BrowserDetection& browsers(const AppState& state) {
  if (!state.browsers) throw std::runtime_error("Browser detection is not available");
  return *state.browsers;
}

json::value patch_value(const json::object& patch, std::string_view key, json::value fallback) {
  const json::value* value = patch.if_contains(key);
  return value ? *value : fallback;
}

// The debugging port: a whole number from 1 to 65535, given as a number or as its text. Anything
// else is refused before a browser starts.
int debugging_port(const json::value& value) {
  std::optional<std::int64_t> port;
  // Any signed integer is taken here and left to the range check below, so -1 or 70000 ends in the
  // 400 answer.
  if (value.is_int64()) port = value.get_int64();
  else if (value.is_uint64() && value.get_uint64() <= 65535) port = static_cast<std::int64_t>(value.get_uint64());
  else if (value.is_double() && std::trunc(value.get_double()) == value.get_double() && std::abs(value.get_double()) < 1e6)
    port = static_cast<std::int64_t>(value.get_double());
  else if (value.is_string()) port = http::records::parse_integer_text(value.get_string());
  // Example: 9222.0 gives 9222. An empty port is refused here, which is what 9222.5, a uint64
  // above 65535, or text that parse_integer_text cannot read all leave behind.
  if (!port || *port < 1 || *port > 65535) throw HttpError{400, "cdp_port must be a whole number from 1 to 65535"};
  return static_cast<int>(*port);
}

std::string executable_path(const json::value& value) {
  if (!base::truthy(value)) throw HttpError{400, "executable_path is required"};
  if (!value.is_string()) throw HttpError{400, "executable_path must be a text"};
  return std::string(value.get_string());
}

}  // namespace

awaitable<Result> detect_browsers(Call&, const AppState& state) {
  json::array listed;
  for (const auto& b : co_await browsers(state).detect_browsers())
    listed.push_back(json::object{{"kind", b.kind},
                                  {"name", b.name},
                                  {"path", b.path},
                                  {"version", b.version ? json::value(*b.version) : json::value(nullptr)},
                                  {"is_default", b.is_default}});
  co_return json::value(json::object{{"browsers", std::move(listed)}});
}

awaitable<Result> launch_browser_for_cdp(Call& call, const AppState& state) {
  const json::object& patch = call.body<ConfigUpdate>().patch;
  // A missing executable_path arrives as an empty text and goes through the same two checks as a
  // given one.
  const std::string exe = executable_path(patch_value(patch, "executable_path", ""));
  const int port = debugging_port(patch_value(patch, "cdp_port", kDefaultPort));
  const bool use_profile = base::truthy(patch_value(patch, "use_profile", true));

  // All three values are checked above, so a bad request gets its 400 answer even when browser
  // detection is absent.
  browser::BrowserDetection& detection = browsers(state);
  std::vector<std::string> args = detection.get_browser_launch_args(exe, port);
  if (use_profile)
    if (auto profile = detection.get_user_data_dir(exe); profile && !profile->empty())
      args.push_back("--user-data-dir=" + profile->string());

  // The browser lives on alone: its own session, standard streams on the null device, reaped by
  // the system when it exits.
  std::optional<std::string> failure;
  try {
    process::start_detached(args);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure) {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, kStartupWait);
    // as_tuple hands the wait's error code back instead of throwing it, so it joins the same
    // failure path as a failed start.
    auto [ec] = co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) failure = ec.message();
  }
  if (failure) throw HttpError{500, "Failed to launch browser: " + *failure};
  co_return json::value(
      json::object{{"message", "Browser launched on port " + std::to_string(port)}, {"port", port}});
}

}  // namespace ostrel::gateway::routes
