#include "components/pc/display_reader.hpp"

#include "components/pc/window_facts.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

// Xlib's headers give the types and constants; its functions are looked up in the library loaded
// at run time, so nothing links against it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel::pc {

namespace {

struct Xlib {
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;
  decltype(&::XSetErrorHandler) set_error_handler = nullptr;
  decltype(&::XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&::XInternAtom) intern_atom = nullptr;
  decltype(&::XGetWindowProperty) get_window_property = nullptr;
  decltype(&::XFree) free = nullptr;
  decltype(&::XGetInputFocus) get_input_focus = nullptr;
  decltype(&::XQueryTree) query_tree = nullptr;
  decltype(&::XGetClassHint) get_class_hint = nullptr;
  decltype(&::XGetWMName) get_wm_name = nullptr;
  decltype(&::Xutf8TextPropertyToTextList) text_property_to_list = nullptr;
  decltype(&::XFreeStringList) free_string_list = nullptr;
  decltype(&::XQueryPointer) query_pointer = nullptr;

  // Loads the library; the reason for people when it or one of its functions is missing.
  std::optional<std::string> load() {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = ::dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("The X11 library cannot be loaded: ") + ::dlerror();
    bool found = true;
    auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      found = found && function != nullptr;
    };
    bind(open_display, "XOpenDisplay");
    bind(close_display, "XCloseDisplay");
    bind(set_error_handler, "XSetErrorHandler");
    bind(set_io_error_handler, "XSetIOErrorHandler");
    bind(intern_atom, "XInternAtom");
    bind(get_window_property, "XGetWindowProperty");
    bind(free, "XFree");
    bind(get_input_focus, "XGetInputFocus");
    bind(query_tree, "XQueryTree");
    bind(get_class_hint, "XGetClassHint");
    bind(get_wm_name, "XGetWMName");
    bind(text_property_to_list, "Xutf8TextPropertyToTextList");
    bind(free_string_list, "XFreeStringList");
    bind(query_pointer, "XQueryPointer");
    if (!found) return std::string("The X11 library lacks a function this reader needs");
    return std::nullopt;
  }
};

const char* g_display_name = "";

// A window that closed while it was read is not a reason to stop: its facts are just missing.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

// Xlib calls this when the connection breaks and ends the process if it returns.
int connection_lost(Display*) {
  std::fprintf(stderr, "\nThe connection to display %s was lost\n", g_display_name);
  std::fflush(stderr);
  ::_exit(1);
}

class Reader {
 public:
  Reader(const Xlib& x, Display* display) : x_(x), d_(display) {}

  Atom atom(const char* name) const { return x_.intern_atom(d_, name, False); }

  // The values of a window property of 32-bit items (windows, cardinals).
  std::vector<unsigned long> longs(Window window, const char* property, Atom type) const {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (x_.get_window_property(d_, window, atom(property), 0, 64, False, type, &actual_type, &format, &count, &after,
                               &data) == Success &&
        data != nullptr && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
      values.assign(items, items + count);
    }
    if (data != nullptr) x_.free(data);
    return values;
  }

  std::optional<std::string> utf8_property(Window window, const char* property) const {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    const Atom utf8 = atom("UTF8_STRING");
    if (x_.get_window_property(d_, window, atom(property), 0, 4096, False, utf8, &actual_type, &format, &count, &after,
                               &data) == Success &&
        data != nullptr && format == 8 && actual_type == utf8)
      text.emplace(reinterpret_cast<char*>(data), count);
    if (data != nullptr) x_.free(data);
    return text;
  }

  // WM_NAME in whatever encoding the window set it, as UTF-8.
  std::optional<std::string> wm_name(Window window) const {
    XTextProperty property{};
    if (x_.get_wm_name(d_, window, &property) == 0 || property.value == nullptr) return std::nullopt;
    std::optional<std::string> text;
    char** list = nullptr;
    int count = 0;
    if (x_.text_property_to_list(d_, &property, &list, &count) >= Success && list != nullptr) {
      if (count > 0) text = list[0];
      x_.free_string_list(list);
    }
    x_.free(property.value);
    return text;
  }

  // The window's class and instance names (WM_CLASS).
  std::pair<std::optional<std::string>, std::optional<std::string>> class_hint(Window window) const {
    XClassHint hint{};
    std::pair<std::optional<std::string>, std::optional<std::string>> names;
    if (x_.get_class_hint(d_, window, &hint) != 0) {
      if (hint.res_class && *hint.res_class) names.first = hint.res_class;
      if (hint.res_name && *hint.res_name) names.second = hint.res_name;
    }
    if (hint.res_name) x_.free(hint.res_name);
    if (hint.res_class) x_.free(hint.res_class);
    return names;
  }

  // The top-level window that holds `window`: the first one up the tree that carries a title or a
  // class (the input focus may sit on an inner window).
  Window described_window(Window window) const {
    const Window root = DefaultRootWindow(d_);
    for (int depth = 0; window != None && window != root && depth < 16; ++depth) {
      auto [klass, instance] = class_hint(window);
      if (klass || instance || utf8_property(window, "_NET_WM_NAME") || wm_name(window)) return window;
      Window root_return = None, parent = None, *children = nullptr;
      unsigned int count = 0;
      if (x_.query_tree(d_, window, &root_return, &parent, &children, &count) == 0) return None;
      if (children != nullptr) x_.free(children);
      window = parent;
    }
    return None;
  }

  Window foreground_window() const {
    auto active = longs(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty() && active[0] != None) return static_cast<Window>(active[0]);
    Window focus = None;
    int revert = 0;
    x_.get_input_focus(d_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return None;
    return described_window(focus);
  }

  std::pair<int, int> pointer() const {
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (x_.query_pointer(d_, DefaultRootWindow(d_), &root_return, &child, &root_x, &root_y, &window_x, &window_y,
                         &mask))
      return {root_x, root_y};
    return {0, 0};
  }

 private:
  const Xlib& x_;
  Display* d_;
};

std::optional<std::string> process_name(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

boost::json::value text_or_null(const std::optional<std::string>& text) {
  if (text) return boost::json::value(*text);
  return nullptr;
}

}  // namespace

int read_display_and_print(const char* display) {
  // A reader that Xlib aborts leaves no core file behind.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  g_display_name = display;

  Xlib x;
  if (auto missing = x.load()) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  x.set_error_handler(ignore_protocol_error);
  x.set_io_error_handler(connection_lost);
  Display* d = x.open_display(display);
  if (d == nullptr) {
    std::fprintf(stderr, "\nNo display available (cannot open display %s)\n", display);
    return 1;
  }
  Reader reader(x, d);
  boost::json::object facts{{"title", ""}, {"pid", nullptr}, {"class", nullptr}, {"instance", nullptr},
                            {"process", nullptr}};
  if (Window window = reader.foreground_window(); window != None) {
    facts["title"] = reader.utf8_property(window, "_NET_WM_NAME").value_or(reader.wm_name(window).value_or(""));
    if (auto pid = reader.longs(window, "_NET_WM_PID", XA_CARDINAL); !pid.empty()) {
      facts["pid"] = static_cast<std::uint64_t>(pid[0]);
      if (auto valid = window_pid(pid[0])) facts["process"] = text_or_null(process_name(*valid));
    }
    auto [klass, instance] = reader.class_hint(window);
    facts["class"] = text_or_null(klass);
    facts["instance"] = text_or_null(instance);
  }
  auto [mouse_x, mouse_y] = reader.pointer();
  facts["mouse"] = boost::json::object{{"x", mouse_x}, {"y", mouse_y}};
  x.close_display(d);

  const std::string text = boost::json::serialize(facts);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ostrel::pc
