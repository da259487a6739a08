#include "http/server.hpp"

#include "http/file_sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <list>

namespace ostrel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Completion of a spawned coroutine: an escaped exception is logged, never dropped.
auto log_failure(const char* what) {
  return [what](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      spdlog::error("{} ended with an exception: {}", what, e.what());
    } catch (...) {
      spdlog::error("{} ended with an unknown exception", what);
    }
  };
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool bodiless_status(unsigned status) { return status / 100 == 1 || status == 204 || status == 304; }

// The header fields of an answer other than Content-Length and Connection, in order, the same
// for text and file bodies: `emit(name, value)` for each.
template <class Emit>
void for_each_field(const Response& answer, bool api, const std::vector<std::pair<std::string, std::string>>& cors,
                    Emit emit) {
  if (!answer.content_type.empty() && !bodiless_status(answer.status)) emit("Content-Type", answer.content_type);
  for (const auto& [name, value] : answer.headers) {
    // A CORS field of the guard's takes the place of the handler's own of the same name.
    const bool replaced = std::any_of(cors.begin(), cors.end(), [&](const auto& field) { return iequals(field.first, name); });
    if (!replaced) emit(name, value);
  }
  for (const auto& [name, value] : cors) emit(name, value);
  emit("X-Content-Type-Options", "nosniff");
  // API answers hold the user's data and change with every call: never kept by a cache, unless
  // the handler chose its own caching (the theme is revalidated, not refetched blindly).
  if (api && answer.header("Cache-Control") == nullptr) emit("Cache-Control", "no-store");
}

// Status, headers and keep-alive of a file answer, for the file sender.
void fill_header(bh::response<bh::empty_body>& out, const Response& answer, bool api, bool keep_alive,
                 const std::vector<std::pair<std::string, std::string>>& cors) {
  out.result(answer.status);
  for_each_field(answer, api, cors, [&out](std::string_view name, std::string_view value) { out.insert(name, value); });
  out.keep_alive(keep_alive);
}

// "HTTP/1.1 200 OK\r\n", the answer's fields, Connection as keep-alive needs it, Content-Length
// (`length`, unless the status has no body) and the empty line, into `text` (replaced). Written
// straight from the answer: no field container is built for an answer sent whole.
void write_head_text(const Response& answer, unsigned version, bool api, bool keep_alive,
                     const std::vector<std::pair<std::string, std::string>>& cors, std::uint64_t length,
                     std::string& text) {
  auto field = [&text](std::string_view name, std::string_view value) {
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
  };
  text.assign(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  char number[24];
  text.append(number, std::to_chars(number, number + sizeof number, answer.status).ptr);
  text += ' ';
  text.append(bh::obsolete_reason(bh::int_to_status(answer.status)));
  text.append("\r\n");
  for_each_field(answer, api, cors, field);
  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes unless told to keep it.
  if (version == 10 && keep_alive) field("Connection", "keep-alive");
  if (version != 10 && !keep_alive) field("Connection", "close");
  if (!bodiless_status(answer.status)) field("Content-Length", std::string_view(number, std::to_chars(number, number + sizeof number, length).ptr));
  text.append("\r\n");
}

// From this size on, an answer's memory is handed back to the system once it is sent.
constexpr std::size_t kLargeAnswer = 1 << 20;

// Hands the allocator's free pages back to the system. After a large answer (built partly in the
// worker threads' arenas) or a burst of connections, they would otherwise stay with the process
// for good, and a gateway that runs all day would keep the memory of its busiest moment.
void give_back_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void release_large_body(std::string& body) {
  std::string().swap(body);
  give_back_free_memory();
}

// Bytes the allocator holds free (in every arena), which a trim may hand back to the system.
std::size_t free_heap_bytes() {
#ifdef __GLIBC__
  return ::mallinfo2().fordblks;
#else
  return 0;
#endif
}

// How often the loop looks for memory freed since it last gave memory back, and how much must
// have been freed to give it back. A burst of connections (HTTP or WebSocket), a large body or
// a log burst frees its memory when it is over; without a trim the allocator would keep it.
constexpr std::chrono::seconds kMemoryCheck{3};
constexpr std::size_t kFreedWorthGivingBack = 1u << 20;

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a stop signal";
  }
}

// 413, naming the limit.
Response body_too_large(std::uint64_t limit) { return error_response(413, body_too_large_detail(limit)); }

}  // namespace

struct Server::State {
  using Clock = std::chrono::steady_clock;
  struct Connection {
    beast::tcp_stream* stream;
    bool busy = false;  // a request has been read and is not yet fully answered
    // When the step in progress (reading a header or body, writing an answer) must be done by;
    // never while a handler works. Setting it costs no timer operation: see sweep_deadlines().
    Clock::time_point deadline = Clock::time_point::max();
    void expires_after(Clock::duration timeout) { deadline = Clock::now() + timeout; }
    void expires_never() { deadline = Clock::time_point::max(); }
  };

  // Plain data first: it must outlive the io_context, whose destruction may destroy suspended
  // sessions that still unregister themselves.
  ServerOptions options;
  const Router& router;
  GuardConfig guard;
  std::list<Connection> connections;
  bool stopping = false;
  bool destroying = false;
  bool sweeping = false;  // sweep_deadlines() is running
  std::size_t free_after_trim = 0;   // free_heap_bytes() when memory was last given back
  std::uint16_t bound_port = 0;

  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::signal_set signals{ioc};
  asio::steady_timer grace_timer{ioc};
  asio::steady_timer sweep_timer{ioc};
  asio::steady_timer memory_timer{ioc};

  State(ServerOptions opts, const Router& r) : options(std::move(opts)), router(r) {}
  ~State() { destroying = true; }

  void listen();
  asio::awaitable<void> accept_loop();
  void start_session(tcp::socket socket);
  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<void> sweep_deadlines();
  asio::awaitable<void> give_back_memory();
  asio::awaitable<error_code> write_answer(Connection& connection, std::string& head, const Request& request,
                                           Response answer, bool keep_alive);
  void begin_stop();
  void connection_closed();
};

namespace {

// Whether `fd` is a listening TCP socket on `wanted`'s address (and port, unless that is 0);
// `listening` tells whether it is a listening TCP socket at all.
bool listens_on(int fd, const tcp::endpoint& wanted, bool& listening) {
  listening = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0, accepting = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  size = sizeof accepting;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || accepting == 0) return false;
  tcp::endpoint bound;
  socklen_t length = static_cast<socklen_t>(bound.capacity());
  if (::getsockname(fd, bound.data(), &length) != 0) return false;
  const int family = bound.data()->sa_family;
  if (family != AF_INET && family != AF_INET6) return false;
  bound.resize(length);
  listening = true;
  return bound.protocol() == wanted.protocol() && bound.address() == wanted.address() &&
         (wanted.port() == 0 || bound.port() == wanted.port());
}

}  // namespace

void Server::State::listen() {
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(options.host, std::to_string(options.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service);
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  const int inherited = options.inherited_listener;
  bool listening = false;
  if (inherited >= 0 && listens_on(inherited, endpoint, listening)) {
    acceptor.assign(endpoint.protocol(), inherited);
    // Its own again: no child of this process gets it.
    ::fcntl(inherited, F_SETFD, ::fcntl(inherited, F_GETFD) | FD_CLOEXEC);
  } else {
    if (inherited >= 0) {
      spdlog::warn("descriptor {} handed over is not a socket listening on {}: listening anew", inherited,
                   options.host);
      if (listening) ::close(inherited);  // a listener elsewhere would hold its clients forever
    }
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  }
  acceptor.non_blocking(true);  // accept() without waiting: see accept_loop()
  bound_port = acceptor.local_endpoint().port();
  guard = GuardConfig{bound_port, options.allowed_hosts, options.allowed_origins, options.access_token,
                      options.token_location};
  // The address it was told to listen on always names the gateway (its printed URL must answer),
  // on the bound port only. A wildcard address names no host.
  if (const auto address = endpoint.address(); !address.is_unspecified()) {
    const std::string name = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    guard.allowed_hosts.push_back(name + ":" + std::to_string(bound_port));
  }
}

asio::awaitable<void> Server::State::accept_loop() {
  asio::steady_timer backoff(ioc);
  while (!stopping) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (stopping || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of file descriptors and the like: wait a little instead of spinning.
      spdlog::warn("accept failed: {}", ec.message());
      backoff.expires_after(std::chrono::milliseconds(100));
      co_await backoff.async_wait(use_tuple);
      continue;
    }
    start_session(std::move(socket));
    // A burst of clients waits in the listen queue: take every one of them now. Accepted one per
    // turn of the loop, the last of a thousand would wait for all the others' answers first.
    while (!stopping) {
      tcp::socket next(ioc);
      if (acceptor.accept(next, ec); ec) break;  // the queue is empty (or the accept failed: retried above)
      start_session(std::move(next));
    }
  }
}

void Server::State::start_session(tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::co_spawn(ioc, session(std::move(socket)), log_failure("HTTP session"));
}

// Timeouts: rather than a timer started and cancelled around every read and write, each
// connection carries the deadline of its current step, and one timer walks the connections a few
// times per shortest timeout and closes those past theirs. It runs only while there are any.
asio::awaitable<void> Server::State::sweep_deadlines() {
  const auto shortest = std::min({options.header_timeout, options.idle_timeout, options.body_timeout, options.write_timeout});
  const Clock::duration tick =
      std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  while (!connections.empty()) {
    sweep_timer.expires_after(tick);
    if (auto [ec] = co_await sweep_timer.async_wait(use_tuple); ec) break;
    const auto now = Clock::now();
    for (auto& c : connections) {
      if (c.deadline > now) continue;
      c.expires_never();
      c.stream->close();  // the step in progress ends with an error, and the session with it
    }
  }
  sweeping = false;
}

// Gives freed memory back to the system every few seconds when enough was freed since the last
// time: a glance at the allocator's counters costs microseconds, a trim only when it returns much.
asio::awaitable<void> Server::State::give_back_memory() {
  free_after_trim = free_heap_bytes();
  while (!stopping) {
    memory_timer.expires_after(kMemoryCheck);
    if (auto [ec] = co_await memory_timer.async_wait(use_tuple); ec || stopping) break;
    if (free_heap_bytes() < free_after_trim + kFreedWorthGivingBack) {
      free_after_trim = std::min(free_after_trim, free_heap_bytes());
      continue;
    }
    give_back_free_memory();
    free_after_trim = free_heap_bytes();
  }
}

// `head` is the connection's buffer for the header text, kept from one answer to the next.
asio::awaitable<error_code> Server::State::write_answer(Connection& connection, std::string& head,
                                                        const Request& request, Response answer, bool keep_alive) {
  beast::tcp_stream& stream = *connection.stream;
  const bool api = is_api_path(path_of(request.target()));
  const auto cors = cors_headers(request, guard);
  connection.expires_after(options.write_timeout);
  if (request.method() == Verb::head) {
    // The header the GET would have, with the length of its body, and no body.
    std::uint64_t length = answer.body.size();
    if (answer.opened) {
      length = answer.opened->size();
    } else if (answer.file) {
      std::error_code size_ec;
      length = std::filesystem::file_size(*answer.file, size_ec);
      if (size_ec) {
        answer = error_response(404, "Not Found");
        length = answer.body.size();
      }
    }
    write_head_text(answer, request.version(), api, keep_alive, cors, length, head);
    auto [head_ec, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple);
    co_return head_ec;
  }
  if (answer.file) {
    beast::error_code ec;
    OpenFile opened_here;
    if (!answer.opened) opened_here = OpenFile::open(*answer.file, ec);
    const OpenFile& file = answer.opened ? *answer.opened : opened_here;
    if (!ec) {
      // sendfile(2): the kernel moves the bytes, so a large download costs neither copies nor memory.
      bh::response<bh::empty_body> out{bh::status::ok, request.version()};
      fill_header(out, answer, api, keep_alive, cors);
      // A download may take longer than write_timeout as a whole: the stream's own expiry covers
      // its header, and the sender bounds each wait for the client to take more bytes.
      connection.expires_never();
      stream.expires_after(options.write_timeout);
      error_code ec = co_await async_send_file(stream, out, file, options.write_timeout);
      stream.expires_never();
      co_return ec;
    }
    // The file went away between the handler and now.
    spdlog::warn("cannot send {}: {}", answer.file->string(), ec.message());
    answer = error_response(404, "Not Found");
  }
  if (bodiless_status(answer.status)) answer.body.clear();
  // The header goes out as one piece of text, followed by the body in one gathered write.
  // A large answer (a manifest of every file) is sent in slices of at most 64 KiB, so other
  // connections get a turn of the loop between them.
  write_head_text(answer, request.version(), api, keep_alive, cors, answer.body.size(), head);
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(answer.body)};
  auto [write_ec, n] = co_await asio::async_write(stream, pieces, use_tuple);
  if (answer.body.size() >= kLargeAnswer) release_large_body(answer.body);
  co_return write_ec;
}

asio::awaitable<void> Server::State::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  auto self = connections.insert(connections.end(), Connection{&stream});
  if (!sweeping) {
    sweeping = true;
    asio::co_spawn(ioc, sweep_deadlines(), log_failure("HTTP timeout sweep"));
  }
  struct Unregister {
    State& state;
    std::list<Connection>::iterator it;
    ~Unregister() {
      state.connections.erase(it);
      if (!state.destroying) state.connection_closed();
    }
  } unregister{*this, self};

  beast::flat_buffer buffer;
  std::string head;  // the text of each answer's header
  bool first_request = true;
  bool drain = false;  // the client may still be sending a body we did not read
  while (!stopping) {
    self->busy = false;
    // A new connection must send its header within header_timeout; a kept-alive one may stay
    // quiet for idle_timeout before its next request starts.
    if (buffer.size() == 0) {
      self->expires_after(first_request ? options.header_timeout : options.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
      if (ec || stopping) break;
      buffer.commit(n);
    }
    first_request = false;

    bh::request_parser<bh::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    parser.body_limit(boost::none);  // checked after the guard, so a refused request gets its 403 first
    self->expires_after(options.header_timeout);
    auto [header_ec, header_n] = co_await bh::async_read_header(stream, buffer, parser, use_tuple);
    if (header_ec) {
      std::optional<Response> refusal;
      if (header_ec == bh::error::header_limit) refusal = error_response(431, "Request Header Fields Too Large");
      else if (header_ec.category() == bh::make_error_code(bh::error::bad_method).category() &&
               header_ec != bh::error::end_of_stream && header_ec != bh::error::partial_message)
        refusal = error_response(400, "Bad Request");
      // Timeouts and closed connections end the session without an answer.
      if (refusal) {
        Request bare;
        bare.version(11);
        co_await write_answer(*self, head, bare, std::move(*refusal), false);
        drain = true;
      }
      break;
    }
    self->busy = true;
    self->expires_never();

    Request& request = parser.get();
    const std::string_view path = path_of(request.target());
    const Match match = router.match(request.method(), path);
    std::optional<Response> answer = check_request(request, match, guard);

    if (!answer && !parser.is_done()) {
      // Each route takes a body of the size it needs: a larger one is refused before it is read.
      const std::uint64_t body_limit = match.body_limit(options.body_limit);
      if (auto length = parser.content_length(); length && *length > body_limit) {
        answer = body_too_large(body_limit);
      } else {
        parser.body_limit(body_limit);  // also bounds a chunked body
        if (iequals(request[bh::field::expect], "100-continue")) {
          bh::response<bh::empty_body> go_on{bh::status::continue_, request.version()};
          self->expires_after(options.write_timeout);
          auto [ec, n] = co_await bh::async_write(stream, go_on, use_tuple);
          if (ec) break;
        }
        self->expires_after(options.body_timeout);
        auto [body_ec, body_n] = co_await bh::async_read(stream, buffer, parser, use_tuple);
        if (body_ec == bh::error::body_limit) answer = body_too_large(body_limit);
        else if (body_ec) break;
        self->expires_never();
      }
    }

    if (!answer && options.on_websocket_upgrade && request.method() == Verb::get && path == "/ws" &&
        beast::websocket::is_upgrade(request)) {
      options.on_websocket_upgrade(stream.release_socket(), parser.release());
      co_return;
    }

    // Timing is taken only when it will be logged.
    const bool log_timing = spdlog::should_log(spdlog::level::debug);
    const auto started = log_timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (!answer) answer = co_await router.dispatch(match, request);
    // An unread body leaves the connection in an unknown state: answer, then close.
    drain = !parser.is_done();
    const bool keep_alive = request.keep_alive() && !drain && !stopping;
    if (log_timing)
      spdlog::debug("{} {} -> {} ({} us)", std::string_view(request.method_string()), path, answer->status,
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    if (auto ec = co_await write_answer(*self, head, request, std::move(*answer), keep_alive); ec || !keep_alive) break;
  }

  // Close politely: send FIN, and when the client may still be sending, read and drop what comes
  // for a moment so that the answer is not lost to a connection reset.
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (drain && stream.socket().is_open()) {
    self->expires_after(std::chrono::seconds(1));
    std::array<char, 8192> sink;
    while (true) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) break;
    }
  }
  stream.socket().close(ignored);
}

void Server::State::begin_stop() {
  if (stopping) return;
  stopping = true;
  error_code ignored;
  signals.cancel(ignored);
  signals.clear(ignored);  // a second Ctrl-C ends the process at once
  acceptor.close(ignored);
  memory_timer.cancel();
  if (options.on_stop) options.on_stop();
  // Connections between requests are closed now; the others finish their current request.
  for (auto& c : connections)
    if (!c.busy) c.stream->cancel();
  if (connections.empty()) {
    asio::post(ioc, [this] { ioc.stop(); });
    return;
  }
  grace_timer.expires_after(options.shutdown_grace);
  grace_timer.async_wait([this](error_code ec) {
    if (ec) return;
    spdlog::warn("{} request(s) still running after {} ms; closing their connections", connections.size(),
                 options.shutdown_grace.count());
    for (auto& c : connections) c.stream->close();
    // A handler blocked in other work cannot be waited for forever.
    grace_timer.expires_after(std::chrono::seconds(1));
    grace_timer.async_wait([this](error_code again) {
      if (!again) ioc.stop();
    });
  });
}

void Server::State::connection_closed() {
  if (stopping && connections.empty()) {
    grace_timer.cancel();
    asio::post(ioc, [this] { ioc.stop(); });
  }
}

Server::Server(ServerOptions options, const Router& router) : state_(std::make_unique<State>(std::move(options), router)) {
  state_->listen();
}

Server::~Server() = default;

std::uint16_t Server::port() const { return state_->bound_port; }

int Server::listener() const { return state_->acceptor.native_handle(); }

std::string Server::url() const {
  const std::string& host = state_->options.host;
  bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(state_->bound_port);
}

boost::asio::io_context& Server::context() { return state_->ioc; }

void Server::run() {
  State& s = *state_;
  if (s.options.handle_signals) {
    // SIGHUP comes when the terminal the gateway runs in is closed: a stop like any other.
    s.signals.add(SIGINT);
    s.signals.add(SIGTERM);
    s.signals.add(SIGHUP);
    s.signals.async_wait([&s](error_code ec, int signal) {
      if (ec) return;
      spdlog::info("{} received; stopping", signal_name(signal));
      s.begin_stop();
    });
  }
  asio::co_spawn(s.ioc, s.accept_loop(), log_failure("HTTP accept loop"));
  asio::co_spawn(s.ioc, s.give_back_memory(), log_failure("giving memory back"));
  s.ioc.run();
}

void Server::stop() {
  asio::post(state_->ioc, [s = state_.get()] { s->begin_stop(); });
}

}  // namespace ostrel::http
