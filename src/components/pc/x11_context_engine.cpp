/*
 * Reads the context of an X11 desktop by running a separate display reader process and turning its
 * JSON facts into a DesktopContext. get_context first reuses a reading less than a second old.
 * Otherwise it checks the platform and DISPLAY, then either joins a reading already under way or
 * starts one through read_display. read_display runs the reader under the time limit and turns a
 * timeout, a signal or an error status into a runtime_error message. last_, last_read_ and
 * under_way_ are shared by all calls, and a shared Reading carries either the result or the
 * exception to every request waiting on it.
 */
#include "components/pc/x11_context_engine.hpp"

#include "components/pc/display_reader.hpp"
#include "components/pc/window_facts.hpp"
#include "components/process/process.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <exception>

#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel::pc {

namespace {

using namespace std::chrono_literals;

// The reader's own reason: the last line of its error output that holds something.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Once the trailing blanks are trimmed, "warning\nCannot open display\n" gives "Cannot open
  // display"; text with no line break is returned whole.
  auto start = text.find_last_of("\r\n");
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // A limit of 2000 ms is shown as "2 s", and 1500 ms as "1500 ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::optional<std::string> text_at(const boost::json::object& facts, std::string_view key) {
  const auto* value = facts.if_contains(key);
  // An empty string counts as absent, so an empty class falls through to instance or process.
  if (value == nullptr || !value->is_string() || value->get_string().empty()) return std::nullopt;
  return std::string(value->get_string());
}

}  // namespace

// The reader is this same executable run with the reader flag; read_display appends the display
// name later.
std::vector<std::string> gateway_display_reader() { return {"/proc/self/exe", std::string(kReadDisplayFlag)}; }

DesktopContext context_from_facts(std::string_view text) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;  // titles are passed on as the window set them
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(text, ec, {}, options);
  // Invalid UTF-8 is let through, but anything that is not a JSON object, such as an array, a
  // number or broken text, is rejected.
  if (ec || !parsed.is_object()) throw std::runtime_error("The display reader gave no facts");
  const auto& facts = parsed.get_object();

  DesktopContext context;
  context.active_window_title = text_at(facts, "title").value_or("");
  // A large pid that parses as unsigned goes straight to window_pid, and a positive signed one is
  // converted first; zero, negative and non-integer values leave the pid unset.
  if (const auto* pid = facts.if_contains("pid"); pid != nullptr && pid->is_uint64())
    context.active_window_pid = window_pid(pid->get_uint64());
  else if (pid != nullptr && pid->is_int64() && pid->get_int64() > 0)
    context.active_window_pid = window_pid(static_cast<std::uint64_t>(pid->get_int64()));

  // The application: its window class ("firefox", "Google-chrome"), else its process name.
  std::vector<std::string> names;
  // The names are tried in this order and the first one present becomes the application name: with
  // class "Google-chrome" and process "chrome", the name is "Google-chrome".
  for (std::string_view key : {"class", "instance", "process"})
    if (auto name = text_at(facts, key)) names.push_back(std::move(*name));
  if (!names.empty()) context.active_app_name = names.front();
  // The category comes from the first name the table knows, which need not be the name shown; when
  // no name is known, describe_window may still fill it in.
  for (const auto& name : names) {
    if (auto category = app_category(name); category != "other") {
      context.active_app_category = category;
      break;
    }
  }
  // Mouse coordinates are taken only as signed integers; missing or differently typed values leave
  // the fields as the default context has them.
  if (const auto* mouse = facts.if_contains("mouse"); mouse != nullptr && mouse->is_object()) {
    if (auto x = mouse->get_object().if_contains("x"); x && x->is_int64()) context.mouse_x = static_cast<int>(x->get_int64());
    if (auto y = mouse->get_object().if_contains("y"); y && y->is_int64()) context.mouse_y = static_cast<int>(y->get_int64());
  }
  // This call comes last because it reads the title and application name set above.
  describe_window(context);
  return context;
}

X11ContextEngine::X11ContextEngine(std::shared_ptr<const platform::Platform> platform, std::vector<std::string> reader,
                                   std::chrono::milliseconds time_limit)
    : platform_(std::move(platform)), reader_(std::move(reader)), time_limit_(time_limit) {}

// One reading of the display and the requests waiting for it: they wait on a timer that never
// expires and is cancelled when the reading is done.
struct X11ContextEngine::Reading {
  explicit Reading(const boost::asio::any_io_executor& loop) : done(loop, std::chrono::steady_clock::time_point::max()) {}
  boost::asio::steady_timer done;
  std::optional<DesktopContext> context;
  std::exception_ptr error;
};

boost::asio::awaitable<DesktopContext> X11ContextEngine::get_context(bool force_refresh) {
  const auto now = std::chrono::steady_clock::now();
  // A reading younger than one second is reused unless a refresh is forced; last_read_ is set when
  // a reading finishes, not when it starts.
  if (!force_refresh && last_ && now - last_read_ < 1s) co_return *last_;

  const std::string system = platform_->system();
  // These checks come before the sharing below, so a request on an unsupported system or without
  // DISPLAY fails by itself instead of joining a reading.
  if (system == "Windows" || system == "Darwin")
    throw std::runtime_error("Reading the desktop context is not supported on " + system + " yet");
  const auto display = platform_->getenv("DISPLAY");
  if (!display || display->empty()) throw std::runtime_error("No display available (DISPLAY is not set)");

  // A request that arrives during a reading waits on that reading's timer; cancelling the timer is
  // the expected wake-up, so the error code it gives is dropped.
  if (auto reading = under_way_) {
    boost::system::error_code cancelled;  // the reading is done
    co_await reading->done.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    if (reading->error) std::rethrow_exception(reading->error);
    co_return *reading->context;
  }
  // under_way_ is set before read_display first suspends, so every later request joins this
  // reading instead of starting a second reader.
  auto reading = std::make_shared<Reading>(co_await boost::asio::this_coro::executor);
  under_way_ = reading;
  try {
    reading->context = co_await read_display(*display);
    last_ = reading->context;
    last_read_ = std::chrono::steady_clock::now();
  } catch (...) {  // handed to every request that waited for this reading
    reading->error = std::current_exception();
  }
  // under_way_ is cleared before the waiters wake, so the next request starts a fresh reading; a
  // failed reading leaves last_ unchanged.
  under_way_.reset();
  reading->done.cancel();
  if (reading->error) std::rethrow_exception(reading->error);
  co_return *reading->context;
}

boost::asio::awaitable<DesktopContext> X11ContextEngine::read_display(const std::string& display) {
  process::Command command;
  command.argv = reader_;
  command.argv.push_back(display);
  command.timeout = time_limit_;
  // The reader's output is capped at 256 KiB.
  command.output_limit = 256 * 1024;
  process::Outcome outcome;
  try {
    outcome = co_await process::run(std::move(command));
  } catch (const process::StartError& e) {
    throw std::runtime_error(std::string("The display cannot be read: ") + e.what());
  }
  if (outcome.timed_out)
    throw std::runtime_error("The display " + display + " did not answer within " + seconds_text(time_limit_));
  // A status above 128 is reported as death by a signal: status 134 gives "signal 6".
  if (outcome.exit_code > 128)  // Xlib aborted on something the display sent
    throw std::runtime_error("The display " + display + " cannot be read (its reader ended with signal " +
                             std::to_string(outcome.exit_code - 128) + ")");
  if (outcome.exit_code != 0) {
    // The reader's own last error line is preferred; the generic status message is used only when
    // its error output is blank.
    std::string reason = last_line(outcome.err);
    if (reason.empty())
      reason = "The display " + display + " cannot be read (its reader ended with status " +
               std::to_string(outcome.exit_code) + ")";
    throw std::runtime_error(reason);
  }
  co_return context_from_facts(outcome.out);
}

bool display_available(const platform::Platform& platform) {
  const std::string system = platform.system();
  // Windows and macOS need no DISPLAY here; on other systems an empty DISPLAY counts as unset.
  if (system == "Windows" || system == "Darwin") return true;
  const auto display = platform.getenv("DISPLAY");
  return display && !display->empty();
}

}  // namespace ostrel::pc
