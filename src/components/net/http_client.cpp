#include "components/net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace ostrel::net {

namespace {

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

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Transfer {
  std::string body;
  Headers headers;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.body.size() + n > t.limit) {
    t.too_large = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  t.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.headers.clear();  // a new answer begins (after a redirect or a 100 Continue)
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  t.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return n;
}

// Asks libcurl to abandon the transfer once the request's cancel flag is set.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;
}

// The proxy libcurl should use for `url`, from the settings read at start ("" for none).
std::string proxy_for(const std::string& url) {
  const auto& p = proxies();
  const bool https = lower(url.substr(0, 8)) == "https://";
  if (https && p.https) return *p.https;
  if (!https && p.http) return *p.http;
  return p.all.value_or("");
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

void init_http_client() { proxies(); }

HttpResponse fetch_blocking(const HttpRequest& request) {
  proxies();
  // libcurl and its TLS library start on the first request, not at launch: a gateway that never
  // calls out keeps their memory unused.
  static std::once_flag curl_started;
  std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw HttpClientError("Cannot start an HTTP request", false);
  CURL* h = curl.get();

  Transfer transfer;
  transfer.limit = request.max_response_bytes;
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers)
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  if (request.body && !std::any_of(request.headers.begin(), request.headers.end(),
                                   [](const auto& h) { return lower(h.first) == "expect"; }))
    header_list = curl_slist_append(header_list, "Expect:");  // no 100-continue round trip
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_owner(header_list, &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // The proxy settings read at start; an explicit value keeps libcurl from reading the
  // environment again while the gateway may be changing it.
  const std::string proxy = proxy_for(request.url);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (proxies().no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, proxies().no_proxy->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  if (request.cancel) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.cancel.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (transfer.too_large) throw HttpClientError("The answer is larger than allowed", false);
  if (rc != CURLE_OK) throw HttpClientError(curl_easy_strerror(rc), rc == CURLE_OPERATION_TIMEDOUT);

  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  response.headers = std::move(transfer.headers);
  return response;
}

boost::asio::awaitable<HttpResponse> fetch(http::WorkerPool& pool, HttpRequest request) {
  // The request lives in this coroutine's frame until the transfer ends.
  co_return co_await http::run_blocking(pool, [&request] { return fetch_blocking(request); });
}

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
