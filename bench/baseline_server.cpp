// The least HTTP server Boost.Beast makes possible, as a yardstick for the gateway's request path:
// one loop thread, one coroutine per connection that reads a request and answers it with a fixed
// JSON body, keep-alive, nothing else (no routing, no checks, no timeouts).
//   baseline_server BODY_FILE      listens on a free loopback port and prints its address
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> session(tcp::socket socket, const std::string& body) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  while (true) {
    bh::request<bh::string_body> request;
    auto [read_ec, read_n] = co_await bh::async_read(stream, buffer, request, use_tuple);
    if (read_ec) break;
    bh::response<bh::string_body> answer{bh::status::ok, request.version()};
    answer.set(bh::field::content_type, "application/json");
    answer.body() = body;
    answer.keep_alive(request.keep_alive());
    answer.prepare_payload();
    auto [write_ec, write_n] = co_await bh::async_write(stream, answer, use_tuple);
    if (write_ec || !answer.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const std::string& body) {
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket), body), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: baseline_server BODY_FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "baseline_server: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::signal(SIGPIPE, SIG_IGN);

  asio::io_context ioc{1};
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::cout << "baseline serving http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
  asio::co_spawn(ioc, accept_loop(acceptor, body), asio::detached);
  ioc.run();
  return 0;
}
