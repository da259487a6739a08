// Outbound HTTP against stand-in servers on 127.0.0.1.
#include "components/net/http_client.hpp"
#include "support/stand_in_server.hpp"
#include "version.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::StandInServer;

// Runs one call on a loop of its own and returns its answer (or rethrows its failure).
HttpResponse fetch_now(HttpRequest request) {
  asio::io_context io;
  auto future = asio::co_spawn(io, fetch(std::move(request)), asio::use_future);
  io.run();
  return future.get();
}

// A service that takes requests and answers none of them until `release` (or 10 s).
struct SilentService {
  std::atomic<bool> release{false};
  std::atomic<int> waiting{0};
  StandInServer server{[this](const StandInServer::Request&) {
    ++waiting;
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
    --waiting;
    return StandInServer::json(200, "{}");
  }};
  ~SilentService() { release = true; }
};

// How one call on the loop ended and when.
struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<HttpClientError> error;
  Clock::duration after{};
};

asio::awaitable<void> record_call(HttpRequest request, Clock::time_point began, Outcome& into) {
  try {
    into.response = co_await fetch(std::move(request));
  } catch (const HttpClientError& e) {
    into.error = e;
  }
  into.after = Clock::now() - began;
}

// Not a coroutine: GCC 12 miscompiles a braced temporary passed straight to a coroutine. (Inside
// a coroutine, a braced temporary in a co_await expression is miscompiled too: name it first.)
asio::awaitable<void> record(HttpRequest request, Clock::time_point began, Outcome& into) {
  return record_call(std::move(request), began, into);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  StandInServer server([](const StandInServer::Request& r) {
    auto answer = StandInServer::json(201, std::string(r.method_string()) + " " + std::string(r.target()) + " " + r.body());
    answer.set("X-Seen", std::string(r["X-Token-Header"]));
    return answer;
  });
  auto response = fetch_now({.method = "POST", .url = server.url() + "/send?x=1",
                             .headers = {{"X-Token-Header", "abc"}}, .body = R"({"text":"hi"})"});
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"(POST /send?x=1 {"text":"hi"})");
  EXPECT_EQ(response.header("x-seen"), "abc");
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_FALSE(response.truncated);
  // Every request says who sends it, unless the caller says otherwise.
  EXPECT_EQ(std::string(server.requests().back()["User-Agent"]), std::string("ostrel-gateway/") + kVersion);
  fetch_now({.url = server.url(), .headers = {{"User-Agent", "probe/1"}}});
  EXPECT_EQ(std::string(server.requests().back()["User-Agent"]), "probe/1");
}

TEST(HttpClient, FailuresSayWhatHappenedWithoutTheAddress) {
  SilentService slow;
  try {
    fetch_now({.url = slow.server.url() + "/botSECRET123/getMe", .timeout = 200ms});
    FAIL() << "a late answer must fail the request";
  } catch (const HttpClientError& e) {
    EXPECT_TRUE(e.timed_out());
    EXPECT_EQ(std::string(e.what()).find("SECRET123"), std::string::npos);
  }

  // A port nobody listens on: the stand-in is gone once its scope ends.
  std::string closed;
  { StandInServer gone([](const StandInServer::Request&) { return StandInServer::json(200, "{}"); }); closed = gone.url(); }
  try {
    fetch_now({.url = closed + "/botSECRET123/getMe"});
    FAIL() << "a refused connection must fail the request";
  } catch (const HttpClientError& e) {
    EXPECT_FALSE(e.timed_out());
    EXPECT_EQ(std::string(e.what()).find("SECRET123"), std::string::npos);
  }
}

TEST(HttpClient, AnOversizedAnswerFailsOrIsCutShortAsAsked) {
  StandInServer big([](const StandInServer::Request&) { return StandInServer::text(200, std::string(4096, 'x')); });
  try {
    fetch_now({.url = big.url(), .max_response_bytes = 1024});
    FAIL() << "an answer over the cap must fail the request";
  } catch (const HttpClientError& e) {
    EXPECT_STREQ(e.what(), "The answer is larger than allowed");
  }

  auto cut = fetch_now({.url = big.url(), .max_response_bytes = 1024, .truncate_oversize = true});
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, std::string(1024, 'x'));
  EXPECT_TRUE(cut.truncated);

  auto whole = fetch_now({.url = big.url(), .max_response_bytes = 4096, .truncate_oversize = true});
  EXPECT_EQ(whole.body.size(), 4096u);
  EXPECT_FALSE(whole.truncated);
}

// Calls that wait cost the loop nothing: eight calls to a service that never answers are all
// made at once and each ends at its own time limit, while a call to a healthy service and a
// timer on the same loop go on as if nothing waited.
TEST(HttpClient, WaitingCallsHoldUpNeitherEachOtherNorTheLoop) {
  SilentService silent;
  StandInServer healthy([](const StandInServer::Request&) { return StandInServer::json(200, R"({"ok":true})"); });
  asio::io_context io;
  const auto began = Clock::now();
  std::vector<Outcome> slow(8);
  std::vector<std::chrono::milliseconds> limits;
  for (std::size_t i = 0; i < slow.size(); ++i) {
    limits.push_back(1500ms + 100ms * i);
    asio::co_spawn(io, record({.url = silent.server.url(), .timeout = limits[i]}, began, slow[i]), asio::detached);
  }
  int seen_at_once = 0;
  Outcome fast;
  std::optional<Clock::duration> timer_fired;
  asio::steady_timer timer(io, 300ms);
  timer.async_wait([&](boost::system::error_code) {
    timer_fired = Clock::now() - began;
    asio::co_spawn(io, record({.url = healthy.url()}, Clock::now(), fast), asio::detached);
  });
  asio::steady_timer count(io, 1200ms);  // before the first limit
  count.async_wait([&](boost::system::error_code) { seen_at_once = silent.waiting; });
  io.run();

  EXPECT_EQ(seen_at_once, 8) << "every waiting call has reached the service";
  ASSERT_TRUE(timer_fired);
  EXPECT_LT(*timer_fired, 800ms) << "the loop stays free while calls wait";
  ASSERT_TRUE(fast.response) << fast.error->what();
  EXPECT_EQ(fast.response->status, 200);
  EXPECT_LT(fast.after, 1s) << "a healthy service answers at once beside hung ones";
  for (std::size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(slow[i].error);
    EXPECT_TRUE(slow[i].error->timed_out());
    EXPECT_GE(slow[i].after, limits[i] - 10ms);
    EXPECT_LT(slow[i].after, limits[i] + 2s) << "each call ends at its own limit, not after the others";
  }
}

TEST(HttpClient, AnAbandonedCallEndsAtOnce) {
  SilentService held;
  asio::io_context io;

  // By its cancel flag (a bridge being stopped).
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Outcome flagged;
  const auto began = Clock::now();
  asio::co_spawn(io, record({.url = held.server.url(), .timeout = 30s, .cancel = cancel}, began, flagged), asio::detached);
  asio::steady_timer flip(io, 200ms);
  flip.async_wait([&](boost::system::error_code) { *cancel = true; });

  // By cancelling the coroutine that awaits it (here: a race against a timer).
  Outcome raced;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer limit(co_await asio::this_coro::executor, 200ms);
        HttpRequest request{.url = held.server.url(), .timeout = 30s};  // named: see record()
        co_await (record(std::move(request), began, raced) ||
                  limit.async_wait(asio::use_awaitable));
      },
      asio::detached);
  io.run();

  ASSERT_TRUE(flagged.error);
  EXPECT_FALSE(flagged.error->timed_out());
  EXPECT_LT(flagged.after, 1s);
  EXPECT_FALSE(raced.response);
  EXPECT_LT(Clock::now() - began, 2s);
}

TEST(HttpClient, AStoppingGatewayEndsItsCallsInFlightAndLater) {
  SilentService held;
  asio::io_context io;
  const auto began = Clock::now();
  std::vector<Outcome> calls(3);
  for (auto& call : calls) asio::co_spawn(io, record({.url = held.server.url(), .timeout = 30s}, began, call), asio::detached);
  Outcome late;
  asio::steady_timer stop(io, 200ms);
  stop.async_wait([&](boost::system::error_code) {
    end_outbound_calls(io, 300ms);
    asio::co_spawn(io, record({.url = held.server.url(), .timeout = 30s}, Clock::now(), late), asio::detached);
  });
  io.run();
  for (auto& call : calls) {
    ASSERT_TRUE(call.error);
    EXPECT_GE(call.after, 490ms);
    EXPECT_LT(call.after, 3s);
  }
  ASSERT_TRUE(late.error);
  EXPECT_LT(late.after, 1s);
}

TEST(HttpClient, ALoopDestroyedWithCallsInFlightLetsThemGo) {
  SilentService held;
  StandInServer quick([](const StandInServer::Request&) { return StandInServer::json(200, "{}"); });
  {
    asio::io_context io;
    for (int i = 0; i < 3; ++i) asio::co_spawn(io, fetch({.url = held.server.url(), .timeout = 30s}), asio::detached);
    asio::co_spawn(io, fetch({.url = quick.url()}), asio::detached);  // leaves a kept-alive connection
    io.run_for(300ms);
  }
  // The client still works on a new loop.
  EXPECT_EQ(fetch_now({.url = quick.url()}).status, 200);
}

// A service that redirects, and records what each request carried.
TEST(HttpClient, CallerHeadersNeverFollowARedirectToAnotherOrigin) {
  // "/go/<status>?to=<location>" answers that redirect; anything else answers 200.
  auto redirecting = [](const StandInServer::Request& r) {
    const std::string target(r.target());
    if (!target.starts_with("/go/")) return StandInServer::json(200, "{}");
    auto answer = StandInServer::text(std::stoi(target.substr(4, 3)), "moved");  // a body that is not read
    answer.set("Location", target.substr(target.find("?to=") + 4));
    return answer;
  };
  StandInServer origin(redirecting);
  StandInServer other(redirecting);
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port());

  struct Header {
    const char* name;
    const char* value;
  };
  const std::vector<Header> headers = {
      {"Authorization", "Bearer B-SECRET"}, {"Authorization", "Basic dXNlcjpQLVNFQ1JFVA=="},
      {"X-API-Key", "K-SECRET"},          {"X-Weather-Default", "D-SECRET"},
      {"Cookie", "session=C-SECRET"},
  };
  for (const auto& [name, value] : headers) {
    SCOPED_TRACE(name + std::string(": ") + value);
    // Same origin: the header goes along.
    EXPECT_EQ(fetch_now({.url = origin.url() + "/go/302?to=/final", .headers = {{name, value}}}).status, 200);
    EXPECT_EQ(std::string(origin.requests().back().target()), "/final");
    EXPECT_EQ(std::string(origin.requests().back()[name]), value);
    // Another origin (another port): it does not.
    EXPECT_EQ(fetch_now({.url = origin.url() + "/go/307?to=" + elsewhere + "/final", .headers = {{name, value}}}).status, 200);
    EXPECT_EQ(std::string(other.requests().back().target()), "/final");
    EXPECT_EQ(std::string(other.requests().back()[name]), "");
    EXPECT_EQ(std::string(other.requests().back()["User-Agent"]), std::string("ostrel-gateway/") + kVersion);
  }

  // Out and back: once the chain left the origin, nothing of the caller's is sent again.
  fetch_now({.url = origin.url() + "/go/302?to=" + elsewhere + "/go/302?to=" + origin.url() + "/final",
             .headers = {{"X-API-Key", "K-SECRET"}}});
  EXPECT_EQ(std::string(origin.requests().back().target()), "/final");
  EXPECT_EQ(std::string(origin.requests().back()["X-API-Key"]), "");

  // 303 continues as GET without the body; 307 keeps method and body.
  fetch_now({.method = "POST", .url = origin.url() + "/go/303?to=/final", .body = "payload"});
  EXPECT_EQ(origin.requests().back().method(), boost::beast::http::verb::get);
  EXPECT_EQ(origin.requests().back().body(), "");
  fetch_now({.method = "POST", .url = origin.url() + "/go/307?to=/final", .body = "payload"});
  EXPECT_EQ(origin.requests().back().method(), boost::beast::http::verb::post);
  EXPECT_EQ(origin.requests().back().body(), "payload");

  // Not following means the redirect itself is the answer.
  const auto before = other.requests().size();
  auto answer = fetch_now({.url = origin.url() + "/go/301?to=" + elsewhere + "/final", .follow_redirects = false});
  EXPECT_EQ(answer.status, 301);
  EXPECT_EQ(answer.header("location"), elsewhere + "/final");
  EXPECT_EQ(answer.body, "moved");
  EXPECT_EQ(other.requests().size(), before);
}

// A body was meant for the origin the caller named: no redirect carries it to another, and a
// request whose body is a credential follows no redirect to another origin at all.
TEST(HttpClient, ABodyNeverFollowsARedirectToAnotherOrigin) {
  auto redirecting = [](const StandInServer::Request& r) {
    const std::string target(r.target());
    if (!target.starts_with("/go/")) return StandInServer::json(200, R"({"access_token":"elsewhere"})");
    auto answer = StandInServer::text(std::stoi(target.substr(4, 3)), "moved");
    answer.set("Location", target.substr(target.find("?to=") + 4));
    return answer;
  };
  StandInServer origin(redirecting);
  StandInServer other(redirecting);
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port()) + "/final";
  struct Case {
    const char* status;
    bool secret_body;
  };
  for (const auto& [status, secret_body] : std::vector<Case>{
           {"307", false}, {"308", false}, {"301", true}, {"302", true}, {"303", true}, {"307", true}, {"308", true}}) {
    SCOPED_TRACE(std::string(status) + (secret_body ? " with a credential" : ""));
    try {
      fetch_now({.method = "POST", .url = origin.url() + "/go/" + status + "?to=" + elsewhere, .body = "secret=S3CRET",
                 .secret_body = secret_body});
      ADD_FAILURE() << "the redirect was followed";
    } catch (const HttpClientError& e) {
      EXPECT_NE(std::string(e.what()).find("redirects to another origin"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(other.requests().empty());

  // Within the origin a credential's body goes along; without a body, or after a redirect that
  // drops it, another origin is reached as before.
  fetch_now({.method = "POST", .url = origin.url() + "/go/307?to=/final", .body = "secret=S3CRET", .secret_body = true});
  EXPECT_EQ(origin.requests().back().body(), "secret=S3CRET");
  EXPECT_EQ(fetch_now({.method = "POST", .url = origin.url() + "/go/303?to=" + elsewhere, .body = "form"}).status, 200);
  EXPECT_EQ(other.requests().back().method(), boost::beast::http::verb::get);
  EXPECT_EQ(other.requests().back().body(), "");
}

// A header value with a line break would end the header and make the rest headers of its own,
// whoever supplied it: the request is refused unsent.
TEST(HttpClient, AHeaderThatWouldSplitIsNeverSent) {
  StandInServer server([](const StandInServer::Request&) { return StandInServer::json(200, "{}"); });
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Authorization", "Bearer ya29.A7\r\nX-Injected: 1"}, {"Authorization", "Bearer a\nX-Injected: 1"},
      {"Authorization", "Bearer a\rX-Injected: 1"},         {"Authorization", std::string("Bearer a\0X", 10)},
      {"X-Injected: 1\r\nX-Other", "v"},                    {"Bad Name", "v"},
      {"", "v"},
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name);
    try {
      fetch_now({.url = server.url(), .headers = {{name, value}}});
      ADD_FAILURE() << "the header was sent";
    } catch (const HttpClientError& e) {
      EXPECT_EQ(std::string(e.what()).find("X-Injected"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, EncodesTextForQueries) {
  EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

}  // namespace
}  // namespace ostrel::net
