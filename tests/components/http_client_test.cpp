// Outbound HTTP against a stand-in server on 127.0.0.1.
#include "components/net/http_client.hpp"
#include "support/stand_in_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace ostrel::net {
namespace {

using namespace std::chrono_literals;
using testing::StandInServer;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  StandInServer server([](const StandInServer::Request& r) {
    auto answer = StandInServer::json(201, std::string(r.method_string()) + " " + std::string(r.target()) + " " + r.body());
    answer.set("X-Seen", std::string(r["X-Token-Header"]));
    return answer;
  });
  http::WorkerPool pool{1};
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(
      io,
      fetch(pool, {.method = "POST", .url = server.url() + "/send?x=1", .headers = {{"X-Token-Header", "abc"}},
                   .body = R"({"text":"hi"})"}),
      boost::asio::use_future);
  io.run();
  auto response = future.get();
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"(POST /send?x=1 {"text":"hi"})");
  EXPECT_EQ(response.header("x-seen"), "abc");
  EXPECT_EQ(response.header("Content-Type"), "application/json");
}

TEST(HttpClient, FailuresSayWhatHappenedWithoutTheAddress) {
  StandInServer slow([](const StandInServer::Request&) {
    std::this_thread::sleep_for(1s);
    return StandInServer::json(200, "{}");
  });
  try {
    fetch_blocking({.url = slow.url() + "/botSECRET123/getMe", .timeout = 200ms});
    FAIL() << "a late answer must fail the request";
  } catch (const HttpClientError& e) {
    EXPECT_TRUE(e.timed_out());
    EXPECT_EQ(std::string(e.what()).find("SECRET123"), std::string::npos);
  }

  StandInServer big([](const StandInServer::Request&) { return StandInServer::text(200, std::string(4096, 'x')); });
  EXPECT_THROW(fetch_blocking({.url = big.url(), .max_response_bytes = 1024}), HttpClientError);

  // A port nobody listens on: the stand-in is gone once its scope ends.
  std::string closed;
  { StandInServer gone([](const StandInServer::Request&) { return StandInServer::json(200, "{}"); }); closed = gone.url(); }
  try {
    fetch_blocking({.url = closed + "/botSECRET123/getMe"});
    FAIL() << "a refused connection must fail the request";
  } catch (const HttpClientError& e) {
    EXPECT_FALSE(e.timed_out());
    EXPECT_EQ(std::string(e.what()).find("SECRET123"), std::string::npos);
  }
}

TEST(HttpClient, ACancelledRequestIsAbandonedWithoutWaitingForTheAnswer) {
  std::atomic<bool> release{false};
  StandInServer held([&](const StandInServer::Request&) {
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
    return StandInServer::json(200, "{}");
  });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(100ms);
    *cancel = true;
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(fetch_blocking({.url = held.url(), .timeout = 30s, .cancel = cancel}), HttpClientError);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  stopper.join();
  release = true;
}

TEST(HttpClient, EncodesTextForQueries) {
  EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

}  // namespace
}  // namespace ostrel::net
