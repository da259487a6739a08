// The desktop context read from a real X server (an Xvfb started on a free display, with windows
// this test creates, titles, process ids and classes, and focuses) and from stand-in displays that
// close, stay silent or answer garbage, which cost the reading its failure and nothing else.
#include "components/pc/x11_context_engine.hpp"
#include "components/pc/display_reader.hpp"
#include "components/pc/window_facts.hpp"
#include "components/process/process.hpp"
#include "support/fake_platform.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <atomic>
#include <vector>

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
using namespace std::chrono_literals;

// The gateway runs itself as the reader; the tests run the same code as a program of their own.
std::vector<std::string> reader() { return {OSTREL_DISPLAY_READER, std::string(kReadDisplayFlag)}; }

DesktopContext read(X11ContextEngine& engine) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, engine.get_context(true), boost::asio::use_future);
  io.run();
  return future.get();
}

// A TCP display, 127.0.0.1:<n> (port 6000 + n), that misbehaves as a broken X server does: it
// closes each connection at once, accepts and never answers, or answers garbage; or, in front of a
// real X server (`relay_to`, its Unix socket), relays the connection set-up and then closes the
// connection or answers a reply to a request never made.
class StandInDisplay {
 public:
  enum class Behaviour { closes, silent, garbage, lost_after_setup, garbage_after_setup };

  explicit StandInDisplay(Behaviour behaviour, std::string relay_to = "")
      : behaviour_(behaviour), relay_to_(std::move(relay_to)) {
    for (int n = 40; n < 200 && name_.empty(); ++n) {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0)
        name_ = "127.0.0.1:" + std::to_string(n);
      else
        ::close(listener_);
    }
    if (!name_.empty()) thread_ = std::thread([this] { serve(); });
  }
  ~StandInDisplay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    if (!name_.empty()) ::close(listener_);
  }
  const std::string& name() const { return name_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      if (behaviour_ == Behaviour::closes) {
        ::close(connection);
        continue;
      }
      if (behaviour_ == Behaviour::lost_after_setup || behaviour_ == Behaviour::garbage_after_setup) {
        const bool relayed = relay_setup(connection);
        if (!relayed || behaviour_ == Behaviour::lost_after_setup) {
          ::close(connection);
          continue;
        }
        // A reply (type 1) with a sequence number no request had.
        std::array<unsigned char, 32> reply{};
        reply[0] = 1;
        reply[2] = reply[3] = 0x77;
        [[maybe_unused]] auto sent = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      if (behaviour_ == Behaviour::garbage) {
        // What a web server on that port might say: no X reply at all.
        constexpr std::string_view junk = "HTTP/1.1 400 Bad Request\r\n\r\n\xff\xfe\x01\x00\x0b\x00\xff\xff\xff\x7f";
        [[maybe_unused]] auto sent = ::send(connection, junk.data(), junk.size(), MSG_NOSIGNAL);
      }
      held_.push_back(connection);
    }
  }

  bool read_exact(int fd, unsigned char* data, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 2000) <= 0) return false;
      const ssize_t r = ::read(fd, data + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  // Passes the client's set-up request to the real server and its whole set-up reply back.
  bool relay_setup(int client) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    held_.push_back(server);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    relay_to_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    std::vector<unsigned char> request(12);
    if (!read_exact(client, request.data(), 12)) return false;
    const bool little = request[0] == 'l';
    auto u16 = [little](const unsigned char* at) { return little ? at[0] | at[1] << 8 : at[0] << 8 | at[1]; };
    auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
    request.resize(12 + padded(u16(&request[6])) + padded(u16(&request[8])));
    if (!read_exact(client, request.data() + 12, request.size() - 12)) return false;
    ::send(server, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<unsigned char> reply(8);
    if (!read_exact(server, reply.data(), 8)) return false;
    reply.resize(8 + 4 * static_cast<std::size_t>(u16(&reply[6])));
    if (!read_exact(server, reply.data() + 8, reply.size() - 8)) return false;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    return reply[0] == 1;
  }

  Behaviour behaviour_;
  std::string relay_to_;
  std::string name_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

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
};

TEST_F(X11Context, ReadsTheFocusedWindowThenTheActiveOne) {
  Window editor = window("notes.txt - gedit", 4242, "gedit");
  XSetInputFocus(display_, editor, RevertToParent, CurrentTime);
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 33, 44);
  XSync(display_, False);
  X11ContextEngine engine(platform_, reader());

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

// A display lost right after the connection set-up, and one that answers a reply to a request
// never made (Xlib aborts on it), fail that reading only.
TEST_F(X11Context, ADisplayLostOrGarbledAfterTheSetUpFailsThatReadingOnly) {
  using Behaviour = StandInDisplay::Behaviour;
  for (auto [behaviour, what] : {std::pair{Behaviour::lost_after_setup, "lost"},
                                 std::pair{Behaviour::garbage_after_setup, "garbage"}}) {
    StandInDisplay display(behaviour, "/tmp/.X11-unix/X" + name_.substr(1));
    ASSERT_FALSE(display.name().empty()) << "no free display port";
    platform_->environment["DISPLAY"] = display.name();
    X11ContextEngine engine(platform_, reader(), 1s);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(read(engine), std::runtime_error) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << what;
    EXPECT_EQ(display.connections(), 1) << what;
  }
}

// Each broken display gives that reading its failure, within the time limit, while the loop goes
// on: a timer on it keeps firing meanwhile. Requests that come together share one reading.
TEST(X11ContextOfABrokenDisplay, FailsWithinTheLimitAndHoldsNothingElse) {
  using Behaviour = StandInDisplay::Behaviour;
  for (auto [behaviour, what] : {std::pair{Behaviour::closes, "closes"}, std::pair{Behaviour::silent, "silent"},
                                 std::pair{Behaviour::garbage, "garbage"}}) {
    StandInDisplay display(behaviour);
    ASSERT_FALSE(display.name().empty()) << "no free display port";
    auto platform = std::make_shared<FakePlatform>();
    platform->environment["DISPLAY"] = display.name();
    X11ContextEngine engine(platform, reader(), 1s);

    boost::asio::io_context io;
    bool reading = true;
    auto longest_gap = std::chrono::steady_clock::duration::zero();
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
      boost::asio::steady_timer tick(io);
      auto last = std::chrono::steady_clock::now();
      while (reading) {
        tick.expires_after(5ms);
        co_await tick.async_wait(boost::asio::use_awaitable);
        longest_gap = std::max(longest_gap, std::chrono::steady_clock::now() - last);
        last = std::chrono::steady_clock::now();
      }
    }, boost::asio::detached);
    std::vector<std::string> errors(3);
    int readings_left = 3;
    const auto started = std::chrono::steady_clock::now();
    for (auto& error : errors) {
      boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        try {
          co_await engine.get_context(true);
          error = "read a context";
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        reading = --readings_left > 0;
      }, boost::asio::detached);
    }
    io.run();

    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << what;
    EXPECT_NE(errors[0], "read a context") << what;
    EXPECT_FALSE(errors[0].empty()) << what;
    EXPECT_EQ(errors[1], errors[0]) << what;
    EXPECT_EQ(errors[2], errors[0]) << what;
    EXPECT_EQ(display.connections(), 1) << what;
    EXPECT_LT(longest_gap, 1s) << what << ": the loop was held";
    if (behaviour == Behaviour::silent) {
      EXPECT_EQ(errors[0], "The display " + display.name() + " did not answer within 1 s");
    }
  }
}

// What a window sets is passed through, except what cannot be: a process id no process can have
// is no process id, and the summary stays on one line whatever the title holds.
TEST(X11ContextFacts, BecomeTheContext) {
  struct Case {
    const char* facts;
    std::optional<long> pid;
    const char* summary;
  };
  const Case cases[] = {
      {R"({"title":"notes.txt - gedit","pid":4242,"class":"gedit","mouse":{"x":3,"y":4}})", 4242,
       "gedit (editor) \u2014 document: notes.txt | pointer at 3,4"},
      {R"({"title":"two\nlines\r\nand\rmore\u2028end","pid":4294967295,"class":"xterm"})", std::nullopt,
       "xterm (terminal) \u2014 two lines and more end | pointer at 0,0"},
      {R"({"title":"","pid":0,"class":null,"instance":"tool","process":"python3"})", std::nullopt,
       "tool (other) | pointer at 0,0"},
      {R"({"title":"x","pid":2147483648})", std::nullopt, "Unknown application (other) \u2014 x | pointer at 0,0"},
      {R"({"title":"x","pid":2147483647})", 2147483647, "Unknown application (other) \u2014 x | pointer at 0,0"},
  };
  for (const auto& c : cases) {
    const DesktopContext context = context_from_facts(c.facts);
    EXPECT_EQ(context.active_window_pid, c.pid) << c.facts;
    EXPECT_EQ(context.summary(), c.summary) << c.facts;
  }
  EXPECT_THROW(context_from_facts("Xlib: garbage"), std::runtime_error);
}

TEST(X11ContextWithoutDisplay, SaysWhy) {
  auto platform = std::make_shared<FakePlatform>();
  X11ContextEngine engine(platform, reader());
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
