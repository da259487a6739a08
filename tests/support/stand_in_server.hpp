#pragma once
// A small HTTP server on 127.0.0.1 that stands in for an outside service (package index, messaging
// API, OAuth token endpoint) in tests. It answers every request with what the test's handler
// returns, records the requests, and stops when it goes away. Keep-alive is honoured.
//
//   StandInServer server([](const StandInServer::Request& r) {
//     return StandInServer::json(200, R"({"ok": true})");
//   });
//   config.api_base_url = server.url();   // "http://127.0.0.1:<port>"
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class StandInServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Handler = std::function<Response(const Request&)>;

  static Response json(unsigned status, std::string body) { return text(status, std::move(body), "application/json"); }
  static Response text(unsigned status, std::string body, std::string content_type = "text/plain") {
    Response r{static_cast<boost::beast::http::status>(status), 11};
    r.set(boost::beast::http::field::content_type, content_type);
    r.body() = std::move(body);
    r.prepare_payload();
    return r;
  }

  explicit StandInServer(Handler handler) : handler_(std::move(handler)) {
    namespace asio = boost::asio;
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~StandInServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // Wake the accept call with a connection of our own, then let the sessions end.
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    accept_thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& s : open_sockets_) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : sessions_) t.join();
  }

  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request received so far, in order.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (stopping_) return;
      if (ec) continue;
      std::lock_guard lock(mutex_);
      open_sockets_.push_back(socket);
      sessions_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      Request request;
      boost::system::error_code ec;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Response response = handler_(request);
      response.keep_alive(request.keep_alive());
      http::write(socket, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_sockets_;
  std::vector<std::thread> sessions_;
};

}  // namespace ostrel::testing
