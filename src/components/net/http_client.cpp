#include "components/net/http_client.hpp"

#include "components/net/curl_library.hpp"
#include "base/worker_pool.hpp"

#include "version.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::net {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr int kMaxRedirects = 10;
// How long the multi handle keeps the trust store it built (seconds): certificates the user adds
// are seen within the hour.
constexpr long kTrustStoreKept = 3600;
// How often a call with a cancel flag looks at it.
constexpr std::chrono::milliseconds kCancelPoll{50};

struct ProxySettings {
  std::optional<std::string> http, https, all, no_proxy;
};

std::optional<std::string> env_either(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v && *v) return std::string(v);
  if (const char* v = std::getenv(upper); v && *v) return std::string(v);
  return std::nullopt;
}

const ProxySettings& proxies() {
  static const ProxySettings settings = [] {
    ProxySettings s;
    s.http = env_either("http_proxy", "HTTP_PROXY");
    s.https = env_either("https_proxy", "HTTPS_PROXY");
    s.all = env_either("all_proxy", "ALL_PROXY");
    s.no_proxy = env_either("no_proxy", "NO_PROXY");
    return s;
  }();
  return settings;
}

// libcurl and its TLS library are opened and started on the first request, not at launch: a
// gateway that never calls out keeps their memory unused. Opening them maps a dozen libraries
// and reads the TLS configuration, tens of milliseconds: it is done on a thread of its own, so
// that the loop serves other requests meanwhile.
asio::awaitable<void> start_curl() {
  static std::atomic<bool> opened{false};
  if (!opened) {
    static base::WorkerPool opener(1);
    co_await base::run_blocking(opener, [] { return &curl(); });
    opened = true;
  }
}

// Whether TLS trust should come from the library's CA bundle alone. libcurl keeps the store it
// builds from a bundle file for every later connection of the multi handle, but builds it again
// for each connection (reading and parsing every certificate, tens of milliseconds on the loop)
// as soon as a CA folder is configured too, as distributions do by default with the same
// certificates in both. So the folder is dropped where a bundle is there to use.
bool trust_bundle_alone() {
  static const bool alone = [] {
    const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
    return info && info->age >= CURLVERSION_FOURTH && info->cainfo && *info->cainfo;
  }();
  return alone;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The proxy libcurl should use for `url`, from the settings read at start ("" for none).
std::string proxy_for(const std::string& url) {
  const auto& p = proxies();
  const bool https = lower(url.substr(0, 8)) == "https://";
  if (https && p.https) return *p.https;
  if (!https && p.http) return *p.http;
  return p.all.value_or("");
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- URLs, through libcurl's own parser so that they are read as the transfers read them ----

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl().url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl().free(text);
  return out;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  UrlHandle u(curl().url(), curl().url_cleanup);
  if (!u || curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(*scheme), lower(*host), *port};
}

// `location` (absolute or relative) read against `base`, as an absolute URL.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  UrlHandle u(curl().url(), curl().url_cleanup);
  if (!u || curl().url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl().url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

// ---- one request and its answer ----

// What one hop of a call sends.
struct Hop {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  Headers headers;
};

// One libcurl transfer: its handle, what it sends and what came back. Lives in the frame of the
// coroutine that awaits it; registered with the context's OutboundCalls while it runs.
struct Exchange {
  explicit Exchange(const asio::any_io_executor& executor) : wake(executor) {}
  ~Exchange() {
    if (easy) curl().easy_cleanup(easy);
    if (header_list) curl().slist_free_all(header_list);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string proxy;

  std::size_t limit = 0;
  bool truncate = false;         // stop reading at `limit` and keep the answer
  bool follow_redirects = true;  // a redirect's own body is not read
  std::string body;
  Headers headers;
  bool body_begun = false;
  bool too_large = false;
  bool truncated = false;
  bool skipped_body = false;  // the answer is a redirect to follow: its body was not read

  bool in_multi = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  asio::steady_timer wake;  // cancelled when the transfer ends, to resume the awaiting coroutine
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!x.body_begun) {
    x.body_begun = true;
    long status = 0;
    curl().easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool location = std::any_of(x.headers.begin(), x.headers.end(), [](const auto& h) { return h.first == "location"; });
    if (x.follow_redirects && is_followed_redirect(status) && location) {
      x.skipped_body = true;
      return 0;  // makes libcurl stop with CURLE_WRITE_ERROR; the redirect is followed
    }
  }
  if (x.body.size() + n > x.limit) {
    if (!x.truncate) {
      x.too_large = true;
      return 0;
    }
    x.body.append(data, x.limit - x.body.size());
    x.truncated = true;
    return 0;
  }
  x.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    x.headers.clear();  // a new answer begins (after a 100 Continue)
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  x.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return n;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

void configure(Exchange& x, const HttpRequest& request, const Hop& hop, Clock::time_point deadline) {
  x.easy = curl().easy_init();
  if (!x.easy) throw HttpClientError("Cannot start an HTTP request", false);
  CURL* h = x.easy;
  x.limit = request.max_response_bytes;
  x.truncate = request.truncate_oversize;
  x.follow_redirects = request.follow_redirects;

  for (const auto& [name, value] : hop.headers) {
    // A line break in a value would end the header and send the rest as headers of its own.
    if (!is_http_token(name) || !is_header_value(value))
      throw HttpClientError("A header name or value is not valid (a line break or NUL): the request was not sent", false);
    x.header_list = curl().slist_append(x.header_list, (name + ": " + value).c_str());
  }
  if (hop.body && !has_header(hop.headers, "expect"))
    x.header_list = curl().slist_append(x.header_list, "Expect:");  // no 100-continue round trip

  curl().easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  if (hop.method == "HEAD") curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (hop.body) {
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());  // `hop` outlives the transfer
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
  }
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, x.header_list);
  // A caller's User-Agent header replaces this one.
  static const std::string user_agent = std::string("ostrel-gateway/") + kVersion;
  curl().easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An abandoned transfer still resolving its host name leaves the lookup thread to finish on its
  // own instead of waiting for it on the loop.
  curl().easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by fetch()
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_bundle_alone()) {
    curl().easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl().easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, kTrustStoreKept);
  }
  curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // The proxy settings read at start; an explicit value keeps libcurl from reading the
  // environment again while the gateway may be changing it.
  x.proxy = proxy_for(hop.url);
  curl().easy_setopt(h, CURLOPT_PROXY, x.proxy.c_str());
  if (proxies().no_proxy) curl().easy_setopt(h, CURLOPT_NOPROXY, proxies().no_proxy->c_str());
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl().easy_setopt(h, CURLOPT_PRIVATE, &x);
}

// ---- the multi handle of one execution context ----

// Drives every transfer of one execution context with one libcurl multi handle: libcurl says
// which sockets it waits on and when its next timeout is; Asio waits for exactly that on the
// loop and tells libcurl. Everything here runs on the loop thread.
class OutboundCalls final : public asio::execution_context::service {
 public:
  using key_type = OutboundCalls;
  static asio::execution_context::id id;

  explicit OutboundCalls(asio::execution_context& context) : asio::execution_context::service(context) {}
  ~OutboundCalls() override { release_multi(); }

  // Starts `x`'s transfer. Throws HttpClientError.
  void begin(Exchange& x, const asio::any_io_executor& executor) {
    if (shut_down_) throw HttpClientError("The gateway is stopping", false);
    if (!multi_) {
      multi_ = curl().multi_init();
      if (!multi_) throw HttpClientError("Cannot start an HTTP request", false);
      executor_ = executor;
      timer_.emplace(executor);
      curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &OutboundCalls::on_socket);
      curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
      curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &OutboundCalls::on_timer);
      curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    if (curl().multi_add_handle(multi_, x.easy) != CURLM_OK) throw HttpClientError("Cannot start an HTTP request", false);
    x.in_multi = true;
    live_.insert(&x);
  }

  // Forgets `x`, abandoning its transfer if it still runs. Also called while the context is
  // being destroyed, for a coroutine frame that is destroyed without resuming.
  void end(Exchange& x) noexcept {
    live_.erase(&x);
    if (x.in_multi && multi_) curl().multi_remove_handle(multi_, x.easy);
    x.in_multi = false;
  }

  void close_within(std::chrono::milliseconds within) {
    const auto at = Clock::now() + within;
    if (!closing_at_ || at < *closing_at_) closing_at_ = at;
    for (Exchange* x : live_) x->wake.cancel();  // each call looks at the new limit
  }

  std::optional<Clock::time_point> closing_at() const { return closing_at_; }

 private:
  // A socket (or other descriptor) libcurl waits on. Asio watches the descriptor without owning
  // it: libcurl closes it, after telling us (CURL_POLL_REMOVE).
  struct Watch {
    Watch(const asio::any_io_executor& executor, curl_socket_t fd) : descriptor(executor), fd(fd) {}
    ~Watch() { forget(); }
    void forget() {
      gone = true;
      if (descriptor.is_open()) descriptor.release();  // pending waits end with operation_aborted
    }
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false, writing = false;  // a wait for that direction is pending
    bool gone = false;
  };

  void shutdown() override {
    shut_down_ = true;
    if (multi_)
      for (Exchange* x : live_)
        if (x->in_multi) {
          curl().multi_remove_handle(multi_, x->easy);
          x->in_multi = false;
        }
    release_multi();
    sockets_.clear();
    timer_.reset();
  }

  void release_multi() {
    if (!multi_) return;
    CURLM* multi = multi_;
    multi_ = nullptr;
    curl().multi_cleanup(multi);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
    auto& self = *static_cast<OutboundCalls*>(self_ptr);
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self.sockets_.find(fd); it != self.sockets_.end()) {
        it->second->forget();
        self.sockets_.erase(it);
      }
      return 0;
    }
    if (self.shut_down_ || !self.executor_) return 0;
    auto& watch = self.sockets_[fd];
    if (!watch) {
      watch = std::make_shared<Watch>(*self.executor_, fd);
      error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) {
        self.sockets_.erase(fd);
        return -1;  // libcurl fails the transfers on this socket
      }
    }
    watch->wanted = what;
    self.arm(watch);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto& self = *static_cast<OutboundCalls*>(self_ptr);
    if (self.shut_down_ || !self.timer_) return 0;
    if (timeout_ms < 0) {
      self.timer_->cancel();
      return 0;
    }
    // libcurl must not be called back from inside its own callback: the timer runs it later,
    // even for a timeout of 0.
    self.timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    self.timer_->async_wait([&self](error_code ec) {
      if (!ec) self.act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void arm(const std::shared_ptr<Watch>& w) {
    if ((w->wanted & CURL_POLL_IN) && !w->reading) await_ready(w, true);
    if ((w->wanted & CURL_POLL_OUT) && !w->writing) await_ready(w, false);
  }

  // Asio's reactor reports readiness when it changes (edge-triggered); libcurl expects to hear of
  // a descriptor for as long as it is ready. A look with poll() first bridges the two: data that
  // libcurl left unread is reported at once instead of waiting for more to arrive.
  void await_ready(const std::shared_ptr<Watch>& w, bool read) {
    (read ? w->reading : w->writing) = true;
    std::weak_ptr<Watch> weak = w;
    pollfd p{w->fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, 0) > 0) {
      asio::post(*executor_, [this, weak, read] { ready(weak, read, {}); });
      return;
    }
    w->descriptor.async_wait(read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                             [this, weak, read](error_code ec) { ready(weak, read, ec); });
  }

  void ready(const std::weak_ptr<Watch>& weak, bool read, error_code ec) {
    auto w = weak.lock();
    if (!w) return;
    (read ? w->reading : w->writing) = false;
    if (w->gone || ec == asio::error::operation_aborted) return;
    if (!(w->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;
    act(w->fd, ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
    if (!w->gone) arm(w);
  }

  void act(curl_socket_t fd, int events) {
    if (!multi_ || shut_down_) return;
    int running = 0;
    curl().multi_socket_action(multi_, fd, events, &running);
    collect_finished();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      char* owner = nullptr;
      curl().easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
      curl().multi_remove_handle(multi_, easy);
      auto* x = reinterpret_cast<Exchange*>(owner);
      if (!x) continue;
      x->in_multi = false;
      x->result = result;
      x->done = true;
      x->wake.cancel();  // resumes the awaiting coroutine through the loop, never from here
    }
  }

  CURLM* multi_ = nullptr;
  bool shut_down_ = false;
  std::optional<asio::any_io_executor> executor_;
  std::optional<asio::steady_timer> timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> sockets_;
  std::unordered_set<Exchange*> live_;
  std::optional<Clock::time_point> closing_at_;
};

asio::execution_context::id OutboundCalls::id;

OutboundCalls& calls_of(const asio::any_io_executor& executor) {
  return asio::use_service<OutboundCalls>(asio::query(executor, asio::execution::context));
}

// One request and its answer, no redirect followed.
asio::awaitable<HttpResponse> exchange(const HttpRequest& request, const Hop& hop, Clock::time_point deadline) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  OutboundCalls& calls = calls_of(executor);
  Exchange x(executor);
  configure(x, request, hop, deadline);
  calls.begin(x, executor);
  struct Leave {
    OutboundCalls& calls;
    Exchange& x;
    ~Leave() { calls.end(x); }
  } leave{calls, x};

  for (;;) {
    if (x.done) break;
    const auto now = Clock::now();
    if (request.cancel && request.cancel->load()) throw HttpClientError("The request was abandoned", false);
    const auto closing = calls.closing_at();
    if (closing && now >= *closing) throw HttpClientError("The gateway is stopping", false);
    // libcurl's own time limit normally ends the transfer first; this one holds regardless.
    if (now >= deadline) throw HttpClientError(curl().easy_strerror(CURLE_OPERATION_TIMEDOUT), true);
    auto until = deadline;
    if (request.cancel) until = std::min(until, now + kCancelPoll);
    if (closing) until = std::min(until, *closing);
    x.wake.expires_at(until);
    co_await x.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (x.done) break;
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw HttpClientError("The request was abandoned", false);
  }

  if (x.too_large) throw HttpClientError("The answer is larger than allowed", false);
  const bool stopped_reading = x.result == CURLE_WRITE_ERROR && (x.truncated || x.skipped_body);
  if (x.result != CURLE_OK && !stopped_reading)
    throw HttpClientError(curl().easy_strerror(x.result), x.result == CURLE_OPERATION_TIMEDOUT);
  HttpResponse response;
  curl().easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(x.body);
  response.headers = std::move(x.headers);
  response.truncated = x.truncated;
  co_return response;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

void init_http_client() { proxies(); }

namespace {

asio::awaitable<HttpResponse> fetch_following_redirects(HttpRequest request) {
  const auto deadline = Clock::now() + request.timeout;
  proxies();
  co_await start_curl();
  const auto origin = origin_of(request.url);
  Hop hop{request.url, request.method, request.body, request.headers};
  for (int redirects = 0;; ++redirects) {
    HttpResponse response;
    response = co_await exchange(request, hop, deadline);
    if (!request.follow_redirects || !is_followed_redirect(response.status)) co_return response;
    const auto location = response.header("location");
    if (!location) co_return response;
    if (redirects == kMaxRedirects) throw HttpClientError(curl().easy_strerror(CURLE_TOO_MANY_REDIRECTS), false);
    auto next = resolve(hop.url, *location);
    if (!next) throw HttpClientError("The answer redirects to an address that is not valid", false);
    const auto next_origin = origin_of(*next);
    const bool leaves_origin = !origin || !next_origin || *next_origin != *origin;
    if (leaves_origin && request.secret_body)
      throw HttpClientError("The answer redirects to another origin, which a request carrying a credential never follows",
                            false);
    if ((response.status == 303 && hop.method != "HEAD") ||
        ((response.status == 301 || response.status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.reset();
      std::erase_if(hop.headers, [](const auto& h) { return lower(h.first) == "content-type"; });
    }
    // A body was meant for the origin the caller named (307 and 308 would resend it as it is).
    if (leaves_origin && hop.body)
      throw HttpClientError("The answer redirects to another origin, where the request's body is never resent", false);
    // The caller's headers hold credentials and settings meant for the origin it named: once the
    // chain leaves that origin they are not sent again, not even on a way back.
    if (leaves_origin) hop.headers.clear();
    hop.url = std::move(*next);
  }
}

}  // namespace

// Not a coroutine itself: GCC 12 miscompiles a braced temporary passed straight to a coroutine
// (`co_spawn(io, fetch({.url = ...}), ...)`); as a plain parameter here it is moved into the
// coroutine intact. Inside a coroutine, `co_await fetch({...})` is still miscompiled: name the
// request first.
asio::awaitable<HttpResponse> fetch(HttpRequest request) { return fetch_following_redirects(std::move(request)); }

void end_outbound_calls(asio::execution_context& context, std::chrono::milliseconds within) {
  asio::use_service<OutboundCalls>(context).close_within(within);
}

bool is_http_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace ostrel::net
