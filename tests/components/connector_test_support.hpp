#pragma once
// What the connector tests share: an event loop on its own thread (the bridges listen on it
// while the test drives them), a temporary home with the connectors' folder, and small readers
// of the requests a stand-in server received.
#include "components/connectors/connector_store.hpp"
#include "base/worker_pool.hpp"
#include "support/stand_in_server.hpp"
#include "support/temp_home.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ostrel::connectors::testing {

namespace json = boost::json;
using ostrel::testing::StandInServer;

class ConnectorTest : public ::testing::Test {
 protected:
  ostrel::testing::TempHome home_{"ostrel-connectors"};
  std::shared_ptr<const ConnectorStore> store_ =
      std::make_shared<const ConnectorStore>(ConnectorStore::default_dir(home_.path()));
  boost::asio::io_context io_;
  base::WorkerPool pool_{2};  // joined before the loop goes: its last steps still reach the loop
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread loop_{[this] { io_.run(); }};

  ~ConnectorTest() override {
    work_.reset();
    io_.stop();
    loop_.join();
  }

  // Runs `operation` on the loop and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(io_, std::move(operation), boost::asio::use_future).get();
  }
  // Calls `fn` on the loop (where the connectors live) and waits for its result.
  template <class Fn>
  auto on_loop(Fn fn) {
    return boost::asio::post(io_, boost::asio::use_future(std::move(fn))).get();
  }

  // Waits until `done` holds, at most `limit`.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

// The requests whose target contains `part`.
inline std::vector<StandInServer::Request> requests_to(const StandInServer& server, std::string_view part) {
  std::vector<StandInServer::Request> out;
  for (auto& r : server.requests())
    if (std::string_view(r.target()).find(part) != std::string_view::npos) out.push_back(r);
  return out;
}

inline json::object body_of(const StandInServer::Request& r) { return json::parse(r.body()).as_object(); }

}  // namespace ostrel::connectors::testing
