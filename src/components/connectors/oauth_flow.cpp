#include "components/connectors/oauth_flow.hpp"

#include "components/connectors/connector.hpp"
#include "components/connectors/connector_support.hpp"
#include "components/crypto/crypto.hpp"
#include "components/net/url_mask.hpp"
#include "components/process/process.hpp"
#include "base/constant_time.hpp"

#include <boost/algorithm/string/split.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <spdlog/spdlog.h>

#include <array>
#include <mutex>
#include <cstdint>
#include <limits>
#include <map>
#include <variant>

namespace ostrel::connectors {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

std::string random_token(std::size_t bytes) {
  try {
    return base64url(crypto::random_bytes(bytes));
  } catch (const crypto::CryptoError& e) {
    throw ConnectorError(e.what());
  }
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, 32> digest;
  try {
    digest = crypto::sha256(verifier);
  } catch (const crypto::CryptoError& e) {
    throw ConnectorError(e.what());
  }
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::vector<std::string> browser_command(const platform::Platform& platform, const std::string& url) {
  if (auto browser = platform.getenv("BROWSER"); browser && !browser->empty()) {
    std::vector<std::string> entries, words, argv;
    boost::algorithm::split(entries, *browser, [&](char c) { return c == (platform.system() == "Windows" ? ';' : ':'); });
    boost::algorithm::split(words, entries.front(), [](char c) { return c == ' '; });
    bool placed = false;
    for (auto& w : words) {
      if (w.empty()) continue;
      if (auto at = w.find("%s"); at != std::string::npos) {
        w.replace(at, 2, url);
        placed = true;
      }
      argv.push_back(w);
    }
    if (!argv.empty()) {
      if (!placed) argv.push_back(url);
      return argv;
    }
  }
  const std::string system = platform.system();
  if (system == "Darwin") return {"open", url};
  if (system == "Windows") return {"rundll32", "url.dll,FileProtocolHandler", url};
  return {"xdg-open", url};
}

namespace {

using Params = std::map<std::string, std::string>;

// How long one visitor of the redirect listener may take to send its request. Browsers open
// spare connections they may never use, and any local program can connect: none of them may
// hold the grant off, so each connection is served on its own and dropped when idle this long.
constexpr auto kVisitorIdleLimit = 5s;

// What the listener's connections share: the acceptor, the state this authorization sent, the
// grant received, and the open connections, closed when the wait ends.
struct RedirectInbox {
  std::shared_ptr<tcp::acceptor> acceptor;
  std::string state;
  std::optional<Params> grant;
  std::vector<std::weak_ptr<beast::tcp_stream>> visitors;

  void close_all() {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    for (auto& weak : visitors)
      if (auto stream = weak.lock()) stream->socket().close(ignored);
    visitors.clear();
  }
};

// What one request to the redirect address is. The address is on the browser's command line,
// where every local user can read it: only the answer that carries this authorization's state
// ends the wait; any other callback is refused and the wait goes on for the real one.
enum class Visit { grant, foreign_callback, other };

Visit classify(const Params& params, const std::string& state) {
  if (!params.contains("code") && !params.contains("error")) return Visit::other;
  auto sent = params.find("state");
  return sent != params.end() && base::constant_time_equal(sent->second, state) ? Visit::grant : Visit::foreign_callback;
}

// Answers one visitor, and takes the grant's parameters from its request when it brings them.
asio::awaitable<void> serve_visitor(std::shared_ptr<RedirectInbox> inbox, std::shared_ptr<beast::tcp_stream> stream) {
  namespace bhttp = beast::http;
  stream->expires_after(kVisitorIdleLimit);
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> request;
  co_await bhttp::async_read(*stream, buffer, request, asio::use_awaitable);
  auto target = boost::urls::parse_origin_form(request.target());
  Params params;
  if (target && target->path() == "/")
    for (auto p : target->params()) params[p.key] = p.value;
  const Visit visit = classify(params, inbox->state);
  bhttp::response<bhttp::string_body> response{bhttp::status::not_found, 11};
  response.body() = "<!doctype html><title>Ostrel</title><p>Not found.";
  if (visit == Visit::grant) {
    response.result(bhttp::status::ok);
    response.body() = "<!doctype html><title>Ostrel</title><p>Ostrel received the answer. You can close this window.";
  } else if (visit == Visit::foreign_callback) {
    response.result(bhttp::status::bad_request);
    response.body() = "<!doctype html><title>Ostrel</title><p>This answer does not belong to the authorization Ostrel is waiting for.";
  }
  response.set(bhttp::field::content_type, "text/html; charset=utf-8");
  response.set(bhttp::field::cache_control, "no-store");
  response.keep_alive(false);
  response.prepare_payload();
  co_await bhttp::async_write(*stream, response, asio::use_awaitable);
  if (visit == Visit::grant && !inbox->grant) {
    inbox->grant = std::move(params);
    boost::system::error_code ignored;
    inbox->acceptor->cancel(ignored);  // wakes the accepting loop, which then returns the grant
  }
}

// Accepts the connections to the redirect address, each served by its own coroutine, until one
// brings the grant's parameters with `state`. Cancelling the wait (its deadline) closes every
// connection.
asio::awaitable<Params> receive_redirect(std::shared_ptr<tcp::acceptor> acceptor, std::string state) {
  auto executor = co_await asio::this_coro::executor;
  auto inbox = std::make_shared<RedirectInbox>();
  inbox->acceptor = std::move(acceptor);
  inbox->state = std::move(state);
  struct CloseAtEnd {
    std::shared_ptr<RedirectInbox> inbox;
    ~CloseAtEnd() { inbox->close_all(); }
  } close_at_end{inbox};
  for (;;) {
    auto [ec, socket] = co_await inbox->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (inbox->grant) co_return std::move(*inbox->grant);
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);  // the deadline
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: wait a moment, go on.
      asio::steady_timer pause(executor, 50ms);
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    std::erase_if(inbox->visitors, [](const auto& weak) { return weak.expired(); });
    inbox->visitors.push_back(stream);
    asio::co_spawn(executor, serve_visitor(inbox, stream), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error&) {
        // A visitor that went away, sent no HTTP or stayed idle: the others are unaffected.
      } catch (const std::exception& ex) {
        spdlog::warn("oauth: a visit to the redirect address failed: {}", ex.what());
      }
    });
  }
}

std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (value.empty()) continue;
    if (!out.empty()) out += '&';
    out += net::url_encode(key) + "=" + net::url_encode(value);
  }
  return out;
}

}  // namespace

namespace {

OAuthOutcome failed(std::string error) { return OAuthOutcome{std::nullopt, std::move(error)}; }

// The end of the program that opens the consent page, as the thread that reaps it learns of it.
// An opener that fails (a non-zero status) before the browser's answer came leaves nothing to
// wait for: the waiting authorization hears of it on its loop, for as long as it waits.
class OpenerEnd : public std::enable_shared_from_this<OpenerEnd> {
 public:
  asio::steady_timer* failed = nullptr;  // the authorization's; cancelled when the opener failed

  void ended(int status) {
    if (status == 0) return;
    std::lock_guard lock(mutex_);
    if (!failed) return;
    status_ = status;
    asio::post(failed->get_executor(), [self = shared_from_this()] {
      std::lock_guard lock(self->mutex_);
      if (self->failed) self->failed->cancel();
    });
  }
  // The authorization no longer waits (on its loop): nothing is posted to it from now on.
  void stop_watching() {
    std::lock_guard lock(mutex_);
    failed = nullptr;
  }
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  std::mutex mutex_;
  int status_ = 0;
};

std::string consent_url(const OAuthClient& client, const std::string& redirect_uri, const std::string& state,
                        const std::string& verifier) {
  const std::string separator = client.auth_url.find('?') == std::string::npos ? "?" : "&";
  return client.auth_url + separator +
         form({{"response_type", "code"},
               {"client_id", client.client_id},
               {"redirect_uri", redirect_uri},
               {"scope", client.scope},
               {"state", state},
               {"code_challenge", code_challenge(verifier)},
               {"code_challenge_method", "S256"},
               {"access_type", "offline"},
               {"prompt", "consent"}});
}

std::string code_form(const OAuthClient& client, const std::string& code, const std::string& redirect_uri,
                      const std::string& verifier) {
  return form({{"grant_type", "authorization_code"},
               {"code", code},
               {"redirect_uri", redirect_uri},
               {"client_id", client.client_id},
               {"client_secret", client.client_secret},
               {"code_verifier", verifier}});
}

std::string refresh_form(const OAuthClient& client, const std::string& refresh_token) {
  return form({{"grant_type", "refresh_token"},
               {"refresh_token", refresh_token},
               {"client_id", client.client_id},
               {"client_secret", client.client_secret}});
}

// The outcome the browser's answer (one that carries this authorization's state) leaves: the code
// when the grant is good, else the failure.
std::variant<std::string, OAuthOutcome> granted_code(std::map<std::string, std::string> params) {
  if (params.contains("error")) return failed("Authorization was declined: " + params["error"]);
  if (params["code"].empty()) return failed("Authorization failed: the answer holds no code");
  return params["code"];
}

}  // namespace

asio::awaitable<OAuthOutcome> OAuthFlow::authorize(const OAuthClient& client) {
  using namespace asio::experimental::awaitable_operators;
  if (client.client_id.empty()) co_return failed("Set the client ID before authorizing");
  const std::string verifier = random_token(48);  // 64 characters
  const std::string state = random_token(24);

  // The consent page is opened in the user's browser: only an http(s) page may be, never a file
  // or a text a browser would read as one of its options.
  for (const auto& [setting, url] : {std::pair{"auth_url", &client.auth_url}, std::pair{"token_url", &client.token_url}})
    if (auto problem = net::http_url_problem(setting, *url)) co_return failed(*problem);

  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()) + "/";
  asio::steady_timer opener_failed(executor, asio::steady_timer::time_point::max());
  auto opener = std::make_shared<OpenerEnd>();
  opener->failed = &opener_failed;
  struct StopWatching {
    std::shared_ptr<OpenerEnd> opener;
    ~StopWatching() { opener->stop_watching(); }
  } stop_watching{opener};
  try {
    process::start_detached(browser_command(*platform_, consent_url(client, redirect_uri, state, verifier)),
                            std::nullopt, [opener](int status) { opener->ended(status); });
  } catch (const process::StartError& e) {
    co_return failed(std::string("Could not open a browser for the consent page: ") + e.what());
  }

  asio::steady_timer deadline(executor, wait_);
  auto received = co_await (receive_redirect(std::move(acceptor), state) || deadline.async_wait(asio::use_awaitable) ||
                            opener_failed.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (received.index() == 1) co_return failed("Timed out waiting for the authorization in the browser");
  if (received.index() == 2)
    co_return failed("The consent page could not be opened: the browser opener exited with status " +
                     std::to_string(opener->status()));
  auto code = granted_code(std::get<0>(std::move(received)));
  if (auto* failure = std::get_if<OAuthOutcome>(&code)) co_return std::move(*failure);

  try {
    std::string body = code_form(client, std::get<std::string>(code), redirect_uri, verifier);
    json::object tokens = co_await token_request(client, std::move(body), std::string());
    co_return OAuthOutcome{std::move(tokens), std::string()};
  } catch (const ConnectorError& e) {
    co_return failed(e.what());
  }
}

asio::awaitable<json::object> OAuthFlow::refresh(const OAuthClient& client, const std::string& refresh_token) {
  co_return co_await token_request(client, refresh_form(client, refresh_token), refresh_token);
}

asio::awaitable<json::object> OAuthFlow::token_request(const OAuthClient& client, std::string body,
                                                       const std::string& previous_refresh) {
  if (auto problem = net::http_url_problem("token_url", client.token_url)) throw ConnectorError(*problem);
  // The form is the credential (client secret, code and verifier, or refresh token): it goes to
  // the token endpoint's origin only, and only that origin's answer is taken.
  net::HttpRequest request{.method = "POST", .url = client.token_url, .body = std::move(body), .timeout = 10s,
                           .secret_body = true};
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.emplace_back("Accept", "application/json");
  net::HttpResponse response;
  try {
    response = co_await net::fetch(std::move(request));
  } catch (const net::HttpClientError& e) {
    throw ConnectorError(std::string("The token endpoint could not be reached: ") + e.what());
  }
  auto answer = parse_object(response.body);
  const json::value* access = answer ? answer->if_contains("access_token") : nullptr;
  if (response.status != 200 || !access || !access->is_string()) {
    std::string why = std::to_string(response.status);
    if (answer)
      if (auto* e = answer->if_contains("error"); e && e->is_string()) why += " " + std::string(e->get_string());
    throw ConnectorError("The token endpoint refused the request: " + why);
  }
  // The access token becomes an Authorization header of every later request: a line break in
  // it would add headers of the token endpoint's choosing.
  for (const char* key : {"access_token", "refresh_token"})
    if (auto* token = answer->if_contains(key); token && token->is_string() && !net::is_header_value(token->get_string()))
      throw ConnectorError("The token endpoint answered a token holding a line break or NUL; it was not used");
  std::int64_t expires_in = 3600;
  if (auto* e = answer->if_contains("expires_in"); e && e->is_int64()) expires_in = e->get_int64();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string refresh = previous_refresh;
  if (auto* r = answer->if_contains("refresh_token"); r && r->is_string()) refresh = std::string(r->get_string());
  // A lifetime beyond any clock saturates rather than wrapping to a time long past.
  const std::int64_t now_s = now.count();
  const std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t expires_at = expires_in > latest - now_s ? latest : now_s + expires_in;
  json::object tokens{{"access_token", *access}, {"expires_at", expires_at}};
  if (!refresh.empty()) tokens["refresh_token"] = refresh;
  co_return tokens;
}

}  // namespace ostrel::connectors
