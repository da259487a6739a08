// The desktop context read from a real X server: an Xvfb started on a free display, with windows
// this test creates (title, process id, class) and focuses.
#include "components/pc/x11_context_engine.hpp"
#include "components/pc/window_facts.hpp"
#include "components/process/process.hpp"
#include "support/fake_platform.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

// Xlib's macros (None, Status, Bool) come after the C++ headers that use those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ostrel::pc {
namespace {

using ostrel::testing::FakePlatform;

DesktopContext read(X11ContextEngine& engine) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, engine.get_context(true), boost::asio::use_future);
  io.run();
  return future.get();
}

class X11Context : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::find_on_path("Xvfb", "/usr/bin:/bin")) GTEST_SKIP() << "Xvfb is not installed";
    for (int n = 90; n < 140 && display_ == nullptr; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      name_ = ":" + std::to_string(n);
      xvfb_pid_ = process::start_detached({"/usr/bin/Xvfb", name_, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
      for (int i = 0; i < 100 && display_ == nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display_ = XOpenDisplay(name_.c_str());
      }
    }
    ASSERT_NE(display_, nullptr) << "Xvfb did not start";
    platform_->environment["DISPLAY"] = name_;
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (xvfb_pid_ > 0) ::kill(xvfb_pid_, SIGTERM);
  }

  Window window(const std::string& title, long pid, const char* app) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), XInternAtom(display_, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>(app), const_cast<char*>(app)};
    XSetClassHint(display_, w, &hint);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  std::string name_;
  int xvfb_pid_ = -1;
  Display* display_ = nullptr;
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  http::WorkerPool pool_{1};
};

TEST_F(X11Context, ReadsTheFocusedWindowThenTheActiveOne) {
  Window editor = window("notes.txt - gedit", 4242, "gedit");
  XSetInputFocus(display_, editor, RevertToParent, CurrentTime);
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 33, 44);
  XSync(display_, False);
  X11ContextEngine engine(pool_, platform_);

  DesktopContext c = read(engine);
  EXPECT_EQ(c.active_window_title, "notes.txt - gedit");
  EXPECT_EQ(c.active_window_pid, 4242);
  EXPECT_EQ(c.active_app_name, "gedit");
  EXPECT_EQ(c.active_app_category, "editor");
  EXPECT_EQ(c.active_document, "notes.txt");
  EXPECT_EQ(c.mouse_x, 33);
  EXPECT_EQ(c.mouse_y, 44);

  // A window manager's _NET_ACTIVE_WINDOW wins over the input focus.
  Window browser = window("Ostrel \u2014 Docs - Google Chrome", ::getpid(), "Google-chrome");
  XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&browser), 1);
  XSync(display_, False);
  c = read(engine);
  EXPECT_EQ(c.active_window_title, "Ostrel \u2014 Docs - Google Chrome");
  EXPECT_EQ(c.active_window_pid, ::getpid());
  EXPECT_EQ(c.active_app_category, "browser");
  EXPECT_EQ(c.active_browser_tab, "Ostrel \u2014 Docs");
}

TEST(X11ContextWithoutDisplay, SaysWhy) {
  auto platform = std::make_shared<FakePlatform>();
  http::WorkerPool pool{1};
  X11ContextEngine engine(pool, platform);
  try {
    read(engine);
    FAIL() << "read a context without a display";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No display available (DISPLAY is not set)");
  }
  EXPECT_FALSE(display_available(*platform));
  platform->system_name = "Windows";
  EXPECT_TRUE(display_available(*platform));
}

TEST(ActionLog, KeepsTheNewestEntriesUpToItsCapacity) {
  ActionLog log(3);
  for (auto action : {"a", "b", "c", "d"}) log.record(action, action == std::string("d") ? std::optional<std::string>("gedit") : std::nullopt);
  ASSERT_EQ(log.entries().size(), 3u);
  EXPECT_EQ(log.entries().front().at("action"), "b");
  EXPECT_EQ(log.entries().back().at("target_app"), "gedit");
  EXPECT_TRUE(log.entries().back().at("timestamp").is_double());
}

}  // namespace
}  // namespace ostrel::pc
