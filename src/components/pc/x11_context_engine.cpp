#include "components/pc/x11_context_engine.hpp"

#include "components/pc/window_facts.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::pc {

namespace {

using namespace std::chrono_literals;

// Protocol errors (a window that closed while it was read) are answered per request, never by
// Xlib's default of ending the program.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }
int ignore_io_error(Display*) { return 0; }

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignore_protocol_error);
    XSetIOErrorHandler(ignore_io_error);
  });
}

// The socket of one display connection, cut when the time limit expires so a reading blocked on
// a display that stopped answering returns at once.
class ConnectionCutter {
 public:
  void attach(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    if (cut_) ::shutdown(fd_, SHUT_RDWR);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
  }
  void cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  bool was_cut() {
    std::lock_guard lock(mutex_);
    return cut_;
  }
  bool lost = false;  // set by Xlib's handler when the connection broke; read by the same thread

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool cut_ = false;
};

void on_connection_lost(Display*, void* cutter) { static_cast<ConnectionCutter*>(cutter)->lost = true; }

class Connection {
 public:
  Connection(const std::string& name, ConnectionCutter& cutter) : cutter_(cutter) {
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) throw std::runtime_error("No display available (cannot open display " + name + ")");
    XSetIOErrorExitHandler(display_, on_connection_lost, &cutter_);
    cutter_.attach(ConnectionNumber(display_));
  }
  ~Connection() {
    cutter_.detach();
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // The values of a window property of 32-bit items (windows, cardinals).
  std::vector<unsigned long> longs(Window window, const char* property, Atom type) const {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, window, atom(property), 0, 64, False, type, &actual_type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
      values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

  std::optional<std::string> utf8_property(Window window, const char* property) const {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(display_, window, atom(property), 0, 4096, False, atom("UTF8_STRING"), &actual_type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8 && actual_type == atom("UTF8_STRING"))
      text.emplace(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
  }

  // WM_NAME in whatever encoding the window set it, as UTF-8.
  std::optional<std::string> wm_name(Window window) const {
    XTextProperty property{};
    if (XGetWMName(display_, window, &property) == 0 || property.value == nullptr) return std::nullopt;
    std::optional<std::string> text;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display_, &property, &list, &count) >= Success && list != nullptr) {
      if (count > 0) text = list[0];
      XFreeStringList(list);
    }
    XFree(property.value);
    return text;
  }

 private:
  Display* display_ = nullptr;
  ConnectionCutter& cutter_;
};

std::optional<std::string> process_name(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

// The top-level window that holds `window`: the first one up the tree that carries a title, a
// class or a process id (the input focus may sit on an inner window).
Window described_window(const Connection& x, Window window) {
  Display* d = x.get();
  const Window root = DefaultRootWindow(d);
  for (int depth = 0; window != None && window != root && depth < 16; ++depth) {
    XClassHint hint{};
    bool has_class = XGetClassHint(d, window, &hint) != 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (has_class || x.utf8_property(window, "_NET_WM_NAME") || x.wm_name(window)) return window;
    Window root_return = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, window, &root_return, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return None;
}

Window foreground_window(const Connection& x) {
  Display* d = x.get();
  auto active = x.longs(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && active[0] != None) return static_cast<Window>(active[0]);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot) return None;
  return described_window(x, focus);
}

DesktopContext read_context(const std::string& display_name, ConnectionCutter& cutter) {
  Connection x(display_name, cutter);
  Display* d = x.get();
  DesktopContext context;

  if (Window window = foreground_window(x); window != None) {
    context.active_window_title = x.utf8_property(window, "_NET_WM_NAME").value_or(x.wm_name(window).value_or(""));
    if (auto pid = x.longs(window, "_NET_WM_PID", XA_CARDINAL); !pid.empty())
      context.active_window_pid = static_cast<long>(pid[0]);

    // The application: its window class ("firefox", "Google-chrome"), else its process name.
    std::vector<std::string> names;
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint) != 0) {
      if (hint.res_class && *hint.res_class) names.emplace_back(hint.res_class);
      if (hint.res_name && *hint.res_name) names.emplace_back(hint.res_name);
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (context.active_window_pid)
      if (auto name = process_name(*context.active_window_pid)) names.push_back(*name);
    if (!names.empty()) context.active_app_name = names.front();
    for (const auto& name : names) {
      if (auto category = app_category(name); category != "other") {
        context.active_app_category = category;
        break;
      }
    }
  }

  Window root_return = None, child = None;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &root_x, &root_y, &window_x, &window_y, &mask)) {
    context.mouse_x = root_x;
    context.mouse_y = root_y;
  }
  if (cutter.lost || cutter.was_cut()) throw std::runtime_error("The display " + display_name + " stopped answering");
  describe_window(context);
  return context;
}

}  // namespace

X11ContextEngine::X11ContextEngine(http::WorkerPool& pool, std::shared_ptr<const platform::Platform> platform,
                                   std::chrono::milliseconds time_limit)
    : pool_(pool), platform_(std::move(platform)), time_limit_(time_limit) {}

boost::asio::awaitable<DesktopContext> X11ContextEngine::get_context(bool force_refresh) {
  const auto now = std::chrono::steady_clock::now();
  if (!force_refresh && last_ && now - last_read_ < 1s) co_return *last_;

  const std::string system = platform_->system();
  if (system == "Windows" || system == "Darwin")
    throw std::runtime_error("Reading the desktop context is not supported on " + system + " yet");
  const auto display = platform_->getenv("DISPLAY");
  if (!display || display->empty()) throw std::runtime_error("No display available (DISPLAY is not set)");

  install_error_handlers();
  auto cutter = std::make_shared<ConnectionCutter>();
  boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, time_limit_);
  deadline.async_wait([cutter](const boost::system::error_code& ec) {
    if (!ec) cutter->cut();
  });
  const std::string& name = *display;
  ConnectionCutter& connection = *cutter;
  DesktopContext context = co_await http::run_blocking(pool_, [&name, &connection] {
    return read_context(name, connection);
  });
  deadline.cancel();
  last_ = context;
  last_read_ = std::chrono::steady_clock::now();
  co_return context;
}

bool display_available(const platform::Platform& platform) {
  const std::string system = platform.system();
  if (system == "Windows" || system == "Darwin") return true;
  const auto display = platform.getenv("DISPLAY");
  return display && !display->empty();
}

}  // namespace ostrel::pc
