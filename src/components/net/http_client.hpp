#pragma once
// Outbound HTTP(S) requests through libcurl: TLS verified, redirects followed, a time limit on
// every call, proxies taken from the environment once at start. Transfers run on the blocking
// pool and are awaited, so the event loop never waits for a remote service.
#include "http/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>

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
  Headers headers;                   // sent as given
  std::optional<std::string> body;   // sent with the request when present
  std::chrono::milliseconds timeout{10'000};  // the whole transfer, connection included
  bool follow_redirects = true;
  std::size_t max_response_bytes = 16 * 1024 * 1024;  // a larger answer fails the request
  // When set, the transfer is abandoned within about a second of the flag turning true (a long
  // poll that its owner stops); it then fails with HttpClientError.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  Headers headers;  // names in lower case, in the order received (of the final answer)
  // The first header of that name (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// The request got no HTTP answer: refused, unresolvable, timed out, TLS failure, answer too large.
// The text is libcurl's description of the failure; it never holds the URL, a header or a body,
// so tokens carried in any of them cannot leak through it.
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

// Performs `request` on the calling thread. Throws HttpClientError.
HttpResponse fetch_blocking(const HttpRequest& request);

// Performs `request` on `pool` and resumes on the caller's executor. Throws HttpClientError.
boost::asio::awaitable<HttpResponse> fetch(http::WorkerPool& pool, HttpRequest request);

// Percent-encodes `text` for use in a query string or form body (RFC 3986 unreserved kept).
std::string url_encode(std::string_view text);

}  // namespace ostrel::net
