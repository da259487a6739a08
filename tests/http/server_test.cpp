// The server against real loopback connections: pipelining, limits, timeouts, the guard
// running before the body is read, the WebSocket hand-over and the graceful stop.
#include "http/raw_connection.hpp"
#include "http/server.hpp"
#include "base/worker_pool.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ostrel::http {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::request_text;

// The access token every server started by these tests is configured with; kAuth is the request
// header line that presents it, appended to a request's extra headers.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kAuth = "Authorization: Bearer " + kToken + "\r\n";

// Sets the fields every test route shares: the name "test" and a result of Returns::mapping, which
// a caller overwrites afterwards when its handler builds its own Response, as theme does.
Route make_route(Verb method, std::string path, Handler handler) {
  Route r;
  r.method = method;
  r.path = std::move(path);
  r.name = "test";
  r.result = Returns::mapping;
  r.handler = std::move(handler);
  return r;
}

// Five routes, each driving one server behaviour: which sends back query value n, echo returns its
// JSON body, slow keeps a request in flight for 300 ms, theme answers with its own CSS response
// and headers, and upload accepts a body beyond the default bound.
Router test_router() {
  Router router;
  Route which = make_route(Verb::get, "/api/which", [](Call& call) -> boost::asio::awaitable<Result> {
    // The n query value comes back as {"n": value}, so each pipelined answer can be matched to the
    // request that caused it.
    co_return boost::json::value{{"n", *call.text("n")}};
  });
  which.params = {query_text("n")};
  Route echo = make_route(Verb::post, "/api/echo", [](Call& call) -> boost::asio::awaitable<Result> {
    // The parsed body is returned unchanged; the pipelining test sends {"n":"2"} here so its
    // answer has the same shape as the two which answers.
    co_return boost::json::value(call.json_body());
  });
  echo.body = free_object_body();
  Route slow = make_route(Verb::get, "/api/slow", [](Call&) -> boost::asio::awaitable<Result> {
    // Waits on the connection's executor instead of blocking a thread, so the server keeps serving
    // and stop() can be called while this handler is still waiting.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 300ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return boost::json::value{{"done", true}};
  });
  Route theme = make_route(Verb::get, "/api/theme", [](Call&) -> boost::asio::awaitable<Result> {
    Response r = raw_response("body{}", "text/css");
    r.headers.emplace_back("Cache-Control", "no-cache");
    co_return r;
  });
  // own_response: the Response is sent as the handler built it, which is why its Cache-Control
  // reaches the client instead of the API-wide no-store.
  theme.result = Returns::own_response;
  Route upload = make_route(Verb::post, "/api/upload", [](Call& call) -> boost::asio::awaitable<Result> {
    // Answers with the length of the data string only, so the 2 MiB test can check that the whole
    // body arrived without echoing it back.
    co_return boost::json::value{{"size", call.json_body().at("data").as_string().size()}};
  });
  // large_body wraps the free-object rule with a larger size bound; echo keeps the default bound
  // of 1 MiB that BodiesAreBoundedByTheirRoute checks.
  upload.body = large_body(free_object_body());
  router.add(std::move(which)).add(std::move(echo)).add(std::move(slow)).add(std::move(theme)).add(std::move(upload));
  return router;
}

class ServerTest : public ::testing::Test {
 protected:
  // Every field set here overrides the caller's: port 0 lets the kernel pick a free port, read
  // back through port(), and signal handling stays off so the test process keeps its own. run()
  // blocks until the server stops, so it runs on its own thread, joined in TearDown.
  void start(ServerOptions options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    options.handle_signals = false;
    options.access_token = kToken;
    server_ = std::make_unique<Server>(std::move(options), router_);
    thread_ = std::thread([this] { server_->run(); });
  }
  // server_ is null when a test never started it or already joined and reset it, as the stop test
  // does; otherwise stop() makes run() return so the join cannot hang.
  void TearDown() override {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }
  RawConnection connect() { return RawConnection(server_->port()); }

  Router router_ = test_router();
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  start();
  RawConnection c = connect();
  // All three requests go out in one send, so the server must parse them back to back from one
  // buffer and answer them in request order on the same connection.
  c.send(request_text("GET", "/api/which?n=1", kAuth) +
         request_text("POST", "/api/echo", kAuth + "Content-Type: application/json\r\n", R"({"n":"2"})") +
         request_text("GET", "/api/which?n=3", kAuth));
  // The second answer is echo's body {"n":"2"}, so all three bodies share one shape and only the
  // value shows the order.
  for (std::string n : {"1", "2", "3"}) {
    auto r = c.read_response();
    ASSERT_TRUE(r) << "answer " << n;
    EXPECT_EQ(r->result_int(), 200u);
    EXPECT_EQ(boost::json::parse(r->body()), (boost::json::object{{"n", n}}));
    // Every /api answer carries nosniff and no-store by default.
    EXPECT_EQ((*r)["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ((*r)["Cache-Control"], "no-store");
    EXPECT_TRUE(r->keep_alive());
  }
  // Outside /api: still nosniff, but cacheable.
  c.send(request_text("GET", "/elsewhere"));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 404u);
  EXPECT_EQ((*r)["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(r->count("Cache-Control"), 0u);
}

TEST_F(ServerTest, HeadAnswersTheGetHeaderWithoutBodyAndHandlersKeepTheirCaching) {
  start();
  RawConnection c = connect();
  c.send(request_text("HEAD", "/api/which?n=12345", kAuth) + request_text("GET", "/api/theme", kAuth));
  // The second argument is true only for this HEAD answer, whose Content-Length announces a body
  // that never follows.
  auto head = c.read_response(std::chrono::seconds(5), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200u);
  // The length is that of the GET body {"n":"12345"}, 13 bytes, although none of them is sent.
  EXPECT_EQ((*head)["Content-Length"], std::to_string(std::string(R"({"n":"12345"})").size()));
  EXPECT_EQ((*head)["Cache-Control"], "no-store");
  EXPECT_TRUE(head->body().empty());
  // The next answer follows at once: no body bytes were sent for the HEAD.
  auto theme = c.read_response();
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->body(), "body{}");
  EXPECT_EQ((*theme)["Cache-Control"], "no-cache");  // the handler's own, not the API-wide default
}

// One request that breaks a rule, the status expected for it, and a name that becomes the test's
// suffix.
struct LimitCase {
  std::string name;
  std::string request;
  unsigned status;
};

class ServerLimits : public ServerTest, public ::testing::WithParamInterface<LimitCase> {};

// Each breach is answered and costs the connection, which is then closed.
TEST_P(ServerLimits, AnswerThenClose) {
  // Small limits, 1024 header bytes and 64 body bytes, so each case breaks one with little data.
  ServerOptions options;
  options.header_limit = 1024;
  options.body_limit = 64;
  start(options);
  RawConnection c = connect();
  c.send(GetParam().request);
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), GetParam().status);
  // The answer announces Connection: close, and the socket is then shut within 3 s.
  EXPECT_FALSE(r->keep_alive());
  EXPECT_TRUE(c.closed_within(3s));
}

const std::string kJson = "Content-Type: application/json\r\n";

// header_too_large sends a 2000-byte header line against the 1024 limit; declared_body_too_large
// declares 1000 bytes it never sends; chunked_body_too_large sends one chunk of hex 64, that is
// 100 bytes, against 64; guard_before_body has a foreign Host and no token; wrong_type_before_body
// declares text/plain; malformed has a header line without a colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLimits,
    ::testing::Values(
        LimitCase{"header_too_large", request_text("GET", "/api/which?n=1", kAuth + "X-Fill: " + std::string(2000, 'a') + "\r\n"), 431},
        LimitCase{"declared_body_too_large", request_text("POST", "/api/echo", kAuth + kJson + "Content-Length: 1000\r\n"), 413},
        LimitCase{"chunked_body_too_large",
                  request_text("POST", "/api/echo", kAuth + kJson + "Transfer-Encoding: chunked\r\n") + "64\r\n" +
                      std::string(100, ' ') + "\r\n0\r\n\r\n",
                  413},
        // Refused on the header alone: the body is never waited for.
        LimitCase{"guard_before_body", "POST /api/echo HTTP/1.1\r\nHost: evil.example\r\n" + kJson + "Content-Length: 50\r\n\r\n", 403},
        LimitCase{"wrong_type_before_body", request_text("POST", "/api/echo", kAuth + "Content-Type: text/plain\r\nContent-Length: 50\r\n"), 415},
        LimitCase{"malformed", "GET /api/which?n=1 HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400}),
    [](const auto& info) { return info.param.name; });

// Each route takes the body its work needs: beyond it the answer is 413, naming the limit, sent
// on the header alone (the body is never read).
TEST_F(ServerTest, BodiesAreBoundedByTheirRoute) {
  start();
  // Exactly 2 MiB, 2097152 bytes: 11 bytes of {"data":" and "} framing, and the rest filled with
  // x.
  const std::string two_mib = R"({"data":")" + std::string((2u << 20) - 11, 'x') + R"("})";
  RawConnection small = connect();
  // Only the header goes out, declaring 2 MiB, so the 413 must come back without any body bytes,
  // on echo's 1 MiB bound alone.
  small.send(request_text("POST", "/api/echo", kAuth + kJson + "Content-Length: " + std::to_string(two_mib.size()) + "\r\n"));
  auto refused = small.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 413u);
  EXPECT_EQ(boost::json::parse(refused->body()), (boost::json::object{{"detail", "Request body too large: at most 1 MiB here"}}));

  RawConnection large = connect();
  large.send(request_text("POST", "/api/upload", kAuth + kJson, two_mib));
  auto taken = large.read_response();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->result_int(), 200u);
  // size is the data string's length, 2 MiB minus the 11 framing bytes.
  EXPECT_EQ(boost::json::parse(taken->body()), (boost::json::object{{"size", two_mib.size() - 11}}));
}

TEST_F(ServerTest, SlowAndIdleClientsAreCutOff) {
  // header_timeout bounds the time to receive a whole header; idle_timeout bounds the wait for the
  // next request on a kept-alive connection.
  ServerOptions options;
  options.header_timeout = 300ms;
  options.idle_timeout = 300ms;
  start(options);

  RawConnection silent = connect();  // connects and never sends

  // Sends its header a line at a time, each line well within the timeout, the whole too slowly.
  RawConnection trickle = connect();
  trickle.send("GET /api/which?n=1 HTTP/1.1\r\n");
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    trickle.send("X-Line: " + std::to_string(i) + "\r\n");
  }
  EXPECT_TRUE(trickle.closed_within(3s));

  // Answered, then left idle: it must be closed once idle_timeout passes with no next request.
  RawConnection idle = connect();
  idle.send(request_text("GET", "/api/which?n=1", kAuth));
  ASSERT_TRUE(idle.read_response());
  EXPECT_TRUE(idle.closed_within(3s));

  // Checked last: by now more than a second has passed since it connected without sending, so it
  // too must be closed.
  EXPECT_TRUE(silent.closed_within(3s));
}

TEST_F(ServerTest, ExpectContinueGetsTheBodySent) {
  start();
  RawConnection c = connect();
  // The 9-byte body {"n":"1"} is held back until the interim 100 arrives, so the final answer
  // proves the server sent 100 Continue and then read the body.
  c.send(request_text("POST", "/api/echo", kAuth + kJson + "Expect: 100-continue\r\nContent-Length: 9\r\n"));
  auto go_on = c.read_response();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->result_int(), 100u);
  c.send(R"({"n":"1"})");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200u);
  EXPECT_EQ(boost::json::parse(r->body()), (boost::json::object{{"n", "1"}}));
}

TEST_F(ServerTest, WebSocketUpgradeIsHandedOverOnlyPastTheGuard) {
  std::promise<std::string> handed;
  ServerOptions options;
  // Called with the socket and the parsed request when an upgrade is handed over; the promise
  // carries the target to the test thread.
  options.on_websocket_upgrade = [&handed](boost::asio::ip::tcp::socket socket, Request request) {
    handed.set_value(std::string(request.target()));
    socket.close();
  };
  start(options);
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

  RawConnection refused = connect();
  // The same upgrade without the token is answered with a plain HTTP 401 instead of being handed
  // over.
  refused.send(request_text("GET", "/ws", upgrade));
  auto r = refused.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 401u);

  RawConnection accepted = connect();
  accepted.send(request_text("GET", "/ws", kAuth + upgrade));
  auto result = handed.get_future();
  // Waits at most 3 s for the server thread to call set_value.
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(result.get(), "/ws");
}

TEST_F(ServerTest, StopFinishesRequestsInFlightAndClosesIdleConnections) {
  start();
  // Read before stop, since server_ is reset below and the port must then refuse connections.
  const auto port = server_->port();
  RawConnection idle = connect();
  idle.send(request_text("GET", "/api/which?n=1", kAuth));
  ASSERT_TRUE(idle.read_response());

  RawConnection busy = connect();
  busy.send(request_text("GET", "/api/slow", kAuth));
  std::this_thread::sleep_for(100ms);  // the handler is now waiting on its timer
  // Called from the test thread while busy's handler waits on its timer and idle sits between
  // requests.
  server_->stop();

  EXPECT_TRUE(idle.closed_within(2s));
  auto r = busy.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200u);
  EXPECT_EQ(boost::json::parse(r->body()), (boost::json::object{{"done", true}}));
  // The answer finished during the stop is the connection's last, so keep-alive is off.
  EXPECT_FALSE(r->keep_alive());

  thread_.join();  // run() returns once every connection is closed
  server_.reset();
  // With the server destroyed nothing listens on the port, so connecting throws.
  EXPECT_THROW(RawConnection{port}, boost::system::system_error);
}

// A TCP or UDP socket on the loopback address of `family`, bound to `port` (0: any), listening
// when asked; -1 when the family is not available here.
int loopback_socket(int family, int type, bool listening, std::uint16_t port = 0) {
  // SOCK_CLOEXEC keeps these helper sockets out of any child process started by exec.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    size = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    size = sizeof *in6;
  }
  // Port 0 lets the kernel choose; on any failure fd is closed, so callers only ever see -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || (listening && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port the kernel bound fd to, picking the IPv4 or IPv6 field by the address
// family.
std::uint16_t port_of(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// The probe binds to the same loopback address, then connects to port on it; true only on
// ECONNREFUSED, meaning no socket listens there any more.
bool refuses(int family, std::uint16_t port) {
  const int probe = loopback_socket(family, SOCK_STREAM, false);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
  else reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  const bool refused = ::connect(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

TEST_F(ServerTest, AHandedOverListenerIsServedAsItIs) {
  const int inherited = loopback_socket(AF_INET, SOCK_STREAM, true);
  ASSERT_GE(inherited, 0);
  ::fcntl(inherited, F_SETFD, 0);  // as it arrives across an exec
  ServerOptions options;
  // The server takes this already listening socket instead of binding its own; port() must then
  // report the inherited socket's port.
  options.inherited_listener = inherited;
  start(std::move(options));
  EXPECT_EQ(server_->listener(), inherited);
  EXPECT_EQ(server_->port(), port_of(inherited));
  EXPECT_NE(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0) << "its children do not inherit it again";
  RawConnection c = connect();
  c.send(request_text("GET", "/api/which?n=1", kAuth));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200u);
}

// The address the server was told to listen on answers under its printed URL, on its own port.
TEST(ServerListenAddress, ItsOwnAddressIsAnAcceptedHost) {
  const Router router = test_router();
  ServerOptions options;
  options.host = "127.0.0.2";
  options.port = 0;
  options.handle_signals = false;
  options.access_token = kToken;
  Server server(std::move(options), router);
  std::thread thread([&] { server.run(); });
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(server.url(), "http://127.0.0.2:" + port);
  for (const auto& [host, status] : {std::pair{"127.0.0.2:" + port, 200u}, std::pair{std::string("127.0.0.2:1"), 403u},
                                     std::pair{std::string("127.0.0.3:") + port, 403u}}) {
    RawConnection c(server.port(), "127.0.0.2");
    c.send("GET /api/which?n=1 HTTP/1.1\r\nHost: " + host + "\r\n" + kAuth + "\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->result_int(), status) << host;
  }
  server.stop();
  thread.join();
}

TEST(ServerHandOver, AnythingButAListenerOnTheServersAddressIsNotServed) {
  const Router router = test_router();
  // A free port to ask for.
  const int probe = loopback_socket(AF_INET, SOCK_STREAM, false);
  // Binding and then closing the probe gives a port that was free a moment ago, for the server to
  // ask for.
  const std::uint16_t asked_port = port_of(probe);
  ::close(probe);
  // A listener the server cannot use is closed; a file, a UDP socket or a TCP socket that does not
  // listen is left open for its owner to close.
  struct Case {
    const char* name;
    int fd;
    std::uint16_t port;  // the port the server is asked for
    bool closed;         // a listener elsewhere is closed, anything else left alone
    int family = AF_INET;
  } cases[] = {
      {"a file", ::open("/dev/null", O_RDONLY | O_CLOEXEC), 0, false},
      {"a UDP socket", loopback_socket(AF_INET, SOCK_DGRAM, false), 0, false},
      {"a TCP socket that does not listen", loopback_socket(AF_INET, SOCK_STREAM, false), 0, false},
      {"a listener on another port than asked", loopback_socket(AF_INET, SOCK_STREAM, true), asked_port, true},
      {"a listener on the IPv6 loopback", loopback_socket(AF_INET6, SOCK_STREAM, true), 0, true, AF_INET6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fd < 0) continue;  // IPv6 not available here
    const bool is_socket = std::string(c.name) != "a file";
    // Only a socket has a port to compare against.
    const std::uint16_t inherited_port = is_socket ? port_of(c.fd) : 0;
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = c.port;
    options.handle_signals = false;
    options.inherited_listener = c.fd;
    // Only constructed, never run: everything checked below already holds after construction.
    Server server(std::move(options), router);
    if (c.port != 0) {
      EXPECT_EQ(server.port(), c.port);
    }
    if (is_socket) {
      // In every socket case the server bound a port of its own instead of serving the inherited
      // socket.
      EXPECT_NE(server.port(), inherited_port);
    }
    if (c.closed) {
      // refuses() connects to the old port; a closed listener answers with ECONNREFUSED.
      EXPECT_TRUE(refuses(c.family, inherited_port)) << "its queue no longer takes clients";
    } else {
      // F_GETFD succeeds only on an open fd; the test then closes it itself.
      EXPECT_NE(::fcntl(c.fd, F_GETFD), -1) << "not this server's to close";
      ::close(c.fd);
    }
  }
}

TEST(RunBlocking, RunsOffTheLoopAndResumesOnIt) {
  base::WorkerPool pool{2};
  boost::asio::io_context loop;
  // run_blocking runs its callable on a pool worker and resumes the coroutine on the loop's
  // thread, rethrowing there whatever the callable threw.
  auto outcome = boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
        const auto loop_thread = std::this_thread::get_id();
        auto worker_thread = co_await base::run_blocking(pool, [] { return std::this_thread::get_id(); });
        bool resumed_on_loop = std::this_thread::get_id() == loop_thread;
        bool threw = false;
        try {
          co_await base::run_blocking(pool, []() -> int { throw std::runtime_error("disk on fire"); });
        } catch (const std::runtime_error&) {
          threw = true;
        }
        // Both findings come back as a pair, so the assertions run on the test thread after
        // loop.run().
        co_return std::pair{worker_thread != loop_thread && resumed_on_loop, threw};
      },
      boost::asio::use_future);
  // Nothing else is queued on the loop, so run() returns when the coroutine finishes; use_future
  // then holds its result or exception.
  loop.run();
  auto [off_loop_and_back, exception_carried] = outcome.get();
  EXPECT_TRUE(off_loop_and_back);
  EXPECT_TRUE(exception_carried);
}

}  // namespace
}  // namespace ostrel::http
