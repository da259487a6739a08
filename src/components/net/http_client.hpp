#pragma once
// Outbound HTTP(S) requests through libcurl, asynchronous on the caller's event loop: a call costs
// no thread while it waits, so one hung service never holds up another's call, and every call
// keeps its own time limit. TLS is verified, proxies are taken from the environment once at
// start, redirects are followed by hand so that the caller's headers (credentials among them) are
// sent only to the origin the caller named.
//
//   net::HttpRequest request{.url = base + "/getMe", .timeout = 10s};
//   net::HttpResponse r = co_await net::fetch(std::move(request));
//
// Name the request first: GCC 12 miscompiles a braced temporary inside a co_await expression.
//
// One libcurl multi handle serves every call made on one execution context (the event loop);
// calls on a context must come from its one loop thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given, to the origin (scheme, host, port) of `url` only: a redirect to another origin
  // is followed without them. Without a User-Agent here, "ostrel-gateway/<version>" is sent.
  // A name that is not an HTTP token, or a value holding CR, LF or NUL, fails the call unsent.
  Headers headers;
  std::optional<std::string> body;   // sent with the request when present
  std::chrono::milliseconds timeout{10'000};  // the whole call: connections, redirects, answer
  // false: a 3xx answer is returned as it is. true: 301, 302, 303, 307 and 308 with a Location
  // are followed (at most 10 times); 303, and 301/302 after a POST, continue as GET without body.
  // A body is never sent to another origin: a redirect that would carry it there fails the call.
  bool follow_redirects = true;
  // The body is a credential (a token request's form: client secret, code, refresh token). Such a
  // call follows no redirect to another origin at all, whatever its status: even an answer from
  // there would be taken for the named service's.
  bool secret_body = false;
  // A service's answer (a page of messages, a token, a release record) is read into memory and
  // parsed whole: a larger answer fails the request, so that no service can make the gateway
  // read without end...
  std::size_t max_response_bytes = 2 * 1024 * 1024;
  // ...unless this is set: then the reading stops at max_response_bytes and the answer is
  // returned with those first bytes and HttpResponse::truncated set.
  bool truncate_oversize = false;
  // When set, the call is abandoned within about 50 ms of the flag turning true (a long poll
  // that its owner stops); it then fails with HttpClientError. Cancelling the awaiting coroutine
  // (an Asio cancellation slot, e.g. `||` of awaitable operators) abandons it the same way.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  Headers headers;  // names in lower case, in the order received (of the final answer)
  bool truncated = false;  // the body is the first max_response_bytes of a larger answer
  // The first header of that name (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// The request got no HTTP answer: refused, unresolvable, timed out, TLS failure, answer too large,
// abandoned. The text is libcurl's description of the failure or one of ours; it never holds the
// URL, a header or a body, so tokens carried in any of them cannot leak through it.
class HttpClientError : public std::runtime_error {
 public:
  HttpClientError(const std::string& what, bool timed_out) : std::runtime_error(what), timed_out_(timed_out) {}
  bool timed_out() const { return timed_out_; }

 private:
  bool timed_out_;
};

// Reads the proxy settings (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case
// forms) from the environment. Call once at start, before anything changes the environment;
// requests made without it read them on first use.
void init_http_client();

// Performs `request` on the awaiting coroutine's executor (the event loop). Throws HttpClientError.
boost::asio::awaitable<HttpResponse> fetch(HttpRequest request);

// The gateway is stopping: every call in flight on `context`, and every call started from now on,
// fails no later than `within` from now, so that no outside service can hold the stop up.
void end_outbound_calls(boost::asio::execution_context& context, std::chrono::milliseconds within);

// Whether `text` is an HTTP token (RFC 9110: a header name, a method).
bool is_http_token(std::string_view text);
// Whether `text` may be sent as a header value: no CR, LF or NUL, which would end the header and
// let the rest of the text be read as headers of its own.
bool is_header_value(std::string_view text);

// Percent-encodes `text` for use in a query string or form body (RFC 3986 unreserved kept).
std::string url_encode(std::string_view text);

}  // namespace ostrel::net
