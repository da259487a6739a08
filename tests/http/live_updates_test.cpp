// The live-update hub with real WebSocket clients on loopback.
#include "http/live_updates.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using asio::ip::tcp;
using WsClient = beast::websocket::stream<beast::tcp_stream>;
// Completion token that hands back the error code beside the results instead of throwing, so a
// failed accept or read can end a loop quietly rather than raise out of the coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// All sockets, the hub and the test coroutines share one io_context on the test's thread. Call
// start before run; run is what drives the accept loop, the hub's work and the test body.
class LiveUpdatesTest : public ::testing::Test {
 protected:
  // Builds the hub with `options`, then spawns an accept loop that reads one HTTP request per
  // socket and hands socket and request to the hub, which answers the upgrade itself.
  void start(LiveUpdateOptions options = {}) {
    hub_ = std::make_unique<LiveUpdateHub>(options);
    asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
      for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        // Accept fails once run closes the acceptor; returning here ends the loop so it keeps no
        // work pending on the context.
        if (ec) co_return;
        beast::flat_buffer buffer;
        Request request;
        // A socket whose request does not parse is simply dropped, so that client sees its
        // handshake fail.
        auto [read_ec, n] = co_await beast::http::async_read(socket, buffer, request, use_tuple);
        if (!read_ec) hub_->accept(std::move(socket), std::move(request));
      }
    }, asio::detached);
  }

  // Opens a TCP connection to the acceptor's port and completes a WebSocket handshake on /ws
  // offering no subprotocol; any failure throws out of the test coroutine.
  asio::awaitable<std::unique_ptr<WsClient>> connect() {
    auto ws = std::make_unique<WsClient>(io_);
    co_await beast::get_lowest_layer(*ws).async_connect(acceptor_.local_endpoint(), asio::use_awaitable);
    co_await ws->async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
    co_return ws;
  }

  // Polls `done` every millisecond, yielding between checks so the hub's pending work can
  // progress. It has no limit of its own; a condition that never holds is ended by run's 20 s
  // bound.
  asio::awaitable<void> until(std::function<bool()> done) {
    asio::steady_timer wait(io_);
    while (!done()) {
      wait.expires_after(std::chrono::milliseconds(1));
      co_await wait.async_wait(use_tuple);
    }
  }

  // Runs `test` on the loop; fails when it does not finish in time.
  void run(std::function<asio::awaitable<void>()> test) {
    // run_for returns when the context runs out of work or after 20 s; the handler rethrows any
    // exception from `test`, so a failed co_await surfaces out of run_for as a test error, and a
    // hang leaves `finished` false.
    bool finished = false;
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      co_await test();
      finished = true;
      // Closing the acceptor ends the accept loop, which otherwise would keep run_for busy for the
      // full 20 s.
      acceptor_.close();
    }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    io_.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(finished);
  }

  asio::io_context io_;
  // Port 0 lets the system choose a free loopback port; clients read it back through
  // local_endpoint.
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::unique_ptr<LiveUpdateHub> hub_;
};

// Reads exactly one complete WebSocket message and returns its payload as text; a closed or failed
// connection throws.
asio::awaitable<std::string> read_text(WsClient& ws) {
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, asio::use_awaitable);
  co_return beast::buffers_to_string(buffer.data());
}

// A browser offers "ostrel" beside the token's subprotocol; the answer selects "ostrel" and
// never repeats the token. A client that offers none gets none.
TEST_F(LiveUpdatesTest, SelectsTheOstrelSubprotocolAndNeverEchoesTheToken) {
  start();
  run([&]() -> asio::awaitable<void> {
    // The first offer puts two subprotocols in one header field, the second sends no
    // Sec-WebSocket-Protocol field at all.
    for (const std::string offered : {"ostrel, ostrel.token.s3cret", ""}) {
      WsClient ws(io_);
      co_await beast::get_lowest_layer(ws).async_connect(acceptor_.local_endpoint(), asio::use_awaitable);
      ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
        if (!offered.empty()) req.set(beast::http::field::sec_websocket_protocol, offered);
      }));
      beast::websocket::response_type answer;
      co_await ws.async_handshake(answer, "127.0.0.1", "/ws", asio::use_awaitable);
      EXPECT_EQ(answer[beast::http::field::sec_websocket_protocol], offered.empty() ? "" : "ostrel") << offered;
      // Every header value of the handshake answer is searched for the token text, not only the
      // subprotocol field.
      for (const auto& field : answer) EXPECT_EQ(std::string(field.value()).find("s3cret"), std::string::npos);
      co_await ws.async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    }
  });
}

TEST_F(LiveUpdatesTest, EveryOpenClientReceivesEachBroadcastAndClosedOnesAreDropped) {
  start();
  run([&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    auto b = co_await connect();
    // Broadcasting before the hub has registered both connections could leave one of them without
    // the message.
    co_await until([&] { return hub_->connection_count() == 2; });
    hub_->broadcast(json::object{{"type", "x"}, {"n", 1}});
    EXPECT_EQ(co_await read_text(*a), R"({"type":"x","n":1})");
    EXPECT_EQ(co_await read_text(*b), R"({"type":"x","n":1})");

    co_await a->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    // Waits until the hub has noticed a's close, so the next broadcast is meant for b alone.
    co_await until([&] { return hub_->connection_count() == 1; });
    hub_->broadcast(json::object{{"n", 2}});
    EXPECT_EQ(co_await read_text(*b), R"({"n":2})");
  });
}

TEST_F(LiveUpdatesTest, AClientThatDoesNotReadIsDisconnectedWhileOthersGetEverything) {
#ifdef _WIN32
  // Under Wine the 25 MiB do not pass in the 20 s this test allows and the client that never
  // reads is not cut off in that time; how Windows' own loopback buffers behave is still to be
  // measured on Windows itself.
  GTEST_SKIP() << "not yet settled for Windows";
#endif
  // With 64 KiB payloads, eight queued messages come to about 512 KiB, below the 1 MiB byte bound.
  start(LiveUpdateOptions{.max_queued_messages = 8, .max_queued_bytes = 1 << 20});
  run([&]() -> asio::awaitable<void> {
    auto slow = co_await connect();  // never reads
    auto fast = co_await connect();
    co_await until([&] { return hub_->connection_count() == 2; });
    const std::string payload(64 * 1024, 'p');
    // 400 × 64 KiB = 25 600 KiB, i.e. 25 MiB in total sent toward each client.
    constexpr int kMessages = 400;  // 25 MiB: far more than the socket buffers hold
    int received = 0;
    for (int i = 0; i < kMessages; ++i) {
      hub_->broadcast(json::object{{"i", i}, {"p", payload}});  // returns at once
      // Reading yields the loop, letting the hub's queued writes go out; the fast client drains
      // every message before the next broadcast.
      while (received <= i) {  // the fast client keeps up
        auto message = json::parse(co_await read_text(*fast));
        // Each message must carry the next index, so a dropped or reordered message fails here.
        EXPECT_EQ(message.at("i"), received);
        ++received;
      }
    }
    EXPECT_EQ(received, kMessages);
    EXPECT_EQ(hub_->connection_count(), 1u);
    // The slow client finds its connection cut once it reads what was already sent.
    beast::flat_buffer buffer;
    beast::error_code ec;
    // At most 400 messages can reach the slow client, so if its connection was cut the 401st read
    // at the latest must fail; the loop stops at the first error. Clearing keeps the buffer from
    // growing across reads.
    for (int i = 0; i <= kMessages && !ec; ++i) {
      auto [read_ec, n] = co_await slow->async_read(buffer, use_tuple);
      ec = read_ec;
      buffer.clear();
    }
    EXPECT_TRUE(ec);
  });
}

TEST_F(LiveUpdatesTest, CloseAllSendsCloseFramesAndRefusesNewClients) {
  start();
  run([&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    co_await until([&] { return hub_->connection_count() == 1; });
    hub_->close_all();
    beast::flat_buffer buffer;
    auto [ec, n] = co_await a->async_read(buffer, use_tuple);
    EXPECT_EQ(ec, beast::websocket::error::closed);
    // going_away is the close code the hub's close_all must send.
    EXPECT_EQ(a->reason().code, beast::websocket::close_code::going_away);

    auto b = std::make_unique<WsClient>(io_);
    co_await beast::get_lowest_layer(*b).async_connect(acceptor_.local_endpoint(), asio::use_awaitable);
    // The accept loop still runs, so this handshake reaches the hub; the hub, not the listener, is
    // what must refuse it.
    auto [hs_ec] = co_await b->async_handshake("127.0.0.1", "/ws", use_tuple);
    EXPECT_TRUE(hs_ec);
    EXPECT_EQ(hub_->connection_count(), 0u);
  });
}

}  // namespace
}  // namespace ostrel::http
