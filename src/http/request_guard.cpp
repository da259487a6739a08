/*
 * Screens each request before its handler runs, answering with a refusal or a CORS preflight
 * reply, or with nothing to let it through. `check_request` runs the steps in a fixed order and
 * returns the first answer: a single allowed Host, then every Origin against the server's own and
 * the listed origins, then a preflight from a listed origin, then the bearer token for /api and
 * /ws paths, then a JSON media type for a body. `parse_host` turns Host values and configured host
 * entries into the same lowercased name and optional port, so the two compare directly.
 * `cors_headers` adds the CORS answer headers, only for listed origins.
 */
#include "base/constant_time.hpp"
#include "http/request_guard.hpp"

#include "http/url_path.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <charconv>

namespace ostrel::http {

namespace {

namespace bh = boost::beast::http;

// ASCII-only lowering that does not depend on the locale, as header names and values are compared
// byte by byte.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only spaces and tabs are trimmed, the whitespace HTTP allows around field values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A reg-name or IPv4 literal: letters, digits, '-', '.', '_'; no empty labels at the ends.
bool valid_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-' || c == '.' || c == '_';
  });
}

// Only the characters are checked, not the address form: "::1" passes, "fe80::1%eth0" fails on the
// '%'.
bool valid_ipv6_literal(std::string_view inner) {
  return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
  });
}

// At most five digits, so the unsigned parse cannot overflow; "080" gives 80, while "0" and
// "65536" are refused.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "[::1]" keeps its brackets because `parse_host` keeps them in the name it returns.
constexpr std::string_view kLoopbackNames[] = {"localhost", "127.0.0.1", "[::1]"};

// Port 80 is left out, as a browser's Origin omits the default http port: "localhost" on 80,
// "localhost:8080" otherwise.
std::string with_port(std::string_view name, std::uint16_t port) {
  return port == 80 ? std::string(name) : std::string(name) + ":" + std::to_string(port);
}

// The origins this server is reachable under: its loopback names and the allowed host names.
std::vector<std::string> own_origins(const GuardConfig& config) {
  std::vector<std::string> origins;
  for (auto name : kLoopbackNames) origins.push_back("http://" + with_port(name, config.port));
  for (const auto& entry : config.allowed_hosts) {
    auto parsed = parse_host(entry);
    if (!parsed) continue;
    origins.push_back("http://" + (parsed->port ? with_port(parsed->name, *parsed->port) : with_port(parsed->name, config.port)));
  }
  return origins;
}

// Calls `fn` with each name of every Sec-WebSocket-Protocol field (a comma-separated list).
template <class Fn>
void for_each_websocket_protocol(const Request& request, Fn fn) {
  // Each field is split at commas and trimmed, so "a, b" gives "a" then "b".
  auto [begin, end] = request.equal_range(bh::field::sec_websocket_protocol);
  for (auto field = begin; field != end; ++field) {
    std::string_view rest = field->value();
    while (!rest.empty()) {
      auto comma = rest.find(',');
      fn(trim(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
}

// The query is dropped, so "/api/x?y=1" is checked as "/api/x".
std::string_view path_of(const Request& request) {
  std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

}  // namespace

// "LocalHost:8080" gives name "localhost" and port 8080; "[::1]" gives "[::1]" with no port;
// "a:b:c" fails because "b:c" is not a port.
std::optional<HostPort> parse_host(std::string_view value) {
  HostPort out;
  std::string_view rest;
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string_view::npos || !valid_ipv6_literal(value.substr(1, close - 1))) return std::nullopt;
    out.name = to_lower(value.substr(0, close + 1));
    rest = value.substr(close + 1);
  } else {
    auto colon = value.find(':');
    std::string_view name = value.substr(0, colon);
    if (!valid_name(name)) return std::nullopt;
    out.name = to_lower(name);
    rest = colon == std::string_view::npos ? std::string_view{} : value.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    out.port = parse_port(rest.substr(1));
    if (!out.port) return std::nullopt;
  }
  return out;
}

// Expects the name already lowercased, as `parse_host` returns it.
bool is_loopback_name(std::string_view lower_name) {
  return std::find(std::begin(kLoopbackNames), std::end(kLoopbackNames), lower_name) != std::end(kLoopbackNames);
}

// Loopback names pass on any port. An entry "box.lan:80" does not match a Host of plain "box.lan",
// whose port is empty.
bool host_allowed(std::string_view host_header, const GuardConfig& config) {
  auto parsed = parse_host(host_header);
  if (!parsed) return false;
  if (is_loopback_name(parsed->name)) return true;
  for (const auto& entry : config.allowed_hosts) {
    auto allowed = parse_host(entry);
    if (!allowed || allowed->name != parsed->name) continue;
    // An entry without a port allows the name on any port; with one, only that port.
    if (!allowed->port || allowed->port == parsed->port) return true;
  }
  return false;
}

// Trailing slashes are dropped from the entry only, then compared without regard to case.
bool origin_listed(std::string_view origin, const GuardConfig& config) {
  return std::any_of(config.allowed_origins.begin(), config.allowed_origins.end(), [&](const std::string& entry) {
    std::string_view e = entry;
    while (!e.empty() && e.back() == '/') e.remove_suffix(1);
    return iequals(e, origin);
  });
}

// The server's own origins pass this check, but `cors_headers` answers only listed ones.
bool origin_allowed(std::string_view origin, const GuardConfig& config) {
  for (const auto& own : own_origins(config))
    if (iequals(own, origin)) return true;
  return origin_listed(origin, config);
}

// The raw segment is passed through `percent_decode` before comparison, so an encoded form of
// "api" is judged by its decoded text.
std::string first_segment(std::string_view raw_path) {
  return percent_decode(first_path_segment(raw_path));
}

namespace {
bool protected_segment(std::string_view s) { return s == "api" || s == "ws"; }
}  // namespace

bool is_protected_template(std::string_view route_path) { return protected_segment(first_path_segment(route_path)); }

// A path under /api or /ws needs the token even when no route matched, so the 401 comes before any
// 404.
bool needs_token(std::string_view raw_path, const Match& match) {
  if (match.route != nullptr && is_protected_template(match.route->path)) return true;
  return protected_segment(first_segment(raw_path));
}

// The WWW-Authenticate header names the Bearer scheme the 401 expects.
Response not_authenticated(std::string_view token_location) {
  Response answer = error_response(401, "Not authenticated: send the access token from " + std::string(token_location) +
                                            " as the header \"Authorization: Bearer <token>\"");
  answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  return answer;
}

bool is_api_path(std::string_view raw_path) { return first_segment(raw_path) == "api"; }

// The scheme word is matched without regard to case; on a WebSocket upgrade a subprotocol
// beginning with `kTokenProtocolPrefix` may also carry the token. Matches are ORed rather than
// returned early.
bool carries_token(const Request& request, std::string_view token) {
  bool found = false;  // every candidate is compared, so timing does not tell which one matched
  auto [auth_begin, auth_end] = request.equal_range(bh::field::authorization);
  for (auto field = auth_begin; field != auth_end; ++field) {
    std::string_view value = trim(field->value());
    auto space = value.find(' ');
    if (space == std::string_view::npos || !iequals(value.substr(0, space), "Bearer")) continue;
    found |= base::constant_time_equal(trim(value.substr(space + 1)), token);
  }
  if (boost::beast::websocket::is_upgrade(request))
    for_each_websocket_protocol(request, [&](std::string_view protocol) {
      if (protocol.starts_with(kTokenProtocolPrefix))
        found |= base::constant_time_equal(protocol.substr(kTokenProtocolPrefix.size()), token);
    });
  return found;
}

// Names are compared exactly, case included.
bool offers_websocket_protocol(const Request& request) {
  bool offered = false;
  for_each_websocket_protocol(request, [&](std::string_view protocol) { offered |= protocol == kWebSocketProtocol; });
  return offered;
}

// Parameters after ';' are ignored, so "application/json; charset=utf-8" is accepted.
bool is_json_media_type(std::string_view content_type) {
  return iequals(trim(content_type.substr(0, content_type.find(';'))), "application/json");
}

// A chunked body counts as a body; a Content-Length of "0" or "000" does not; any other non-empty
// value does.
bool has_body(const Request& request) {
  if (request.chunked()) return true;
  auto it = request.find(bh::field::content_length);
  if (it == request.end()) return false;
  std::string_view v = trim(it->value());
  return !v.empty() && v.find_first_not_of('0') != std::string_view::npos;
}

std::optional<Response> check_request(const Request& request, const Match& match, const GuardConfig& config) {
  // Exactly one Host, and one of ours: a page on another site that rebinds its name to
  // 127.0.0.1 still sends its own name here.
  auto hosts = request.equal_range(bh::field::host);
  // A missing or repeated Host is refused like a foreign one.
  if (std::distance(hosts.first, hosts.second) != 1 || !host_allowed(hosts.first->value(), config))
    return error_response(403, "Host not allowed");

  // A request without Origin, as from a non-browser client, passes this step.
  auto origins = request.equal_range(bh::field::origin);
  for (auto it = origins.first; it != origins.second; ++it)
    if (!origin_allowed(it->value(), config))
      return error_response(403, "Origin not allowed: to let a page at this origin use the gateway, start it with "
                                 "--allow-origin <origin>");

  // A browser's preflight carries no credentials, so it is answered before the token check,
  // and only for an origin the user allowed and a path that exists.
  if (request.method() == Verb::options && origins.first != origins.second &&
      request.find(bh::field::access_control_request_method) != request.end() &&
      origin_listed(origins.first->value(), config) && (match.route != nullptr || !match.allowed.empty())) {
    // Lists the matched route's method and every other method allowed at the path, e.g. "GET,
    // POST".
    std::string methods;
    auto add = [&](Verb v) { methods += (methods.empty() ? "" : ", ") + std::string(bh::to_string(v)); };
    if (match.route != nullptr) add(match.route->method);
    for (Verb v : match.allowed) add(v);
    Response preflight{204, "", cors_headers(request, config), "", std::nullopt};
    preflight.headers.emplace_back("Access-Control-Allow-Methods", methods);
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    // Lets the browser reuse this preflight for 600 seconds.
    preflight.headers.emplace_back("Access-Control-Max-Age", "600");
    return preflight;
  }

  // Skipped entirely when no token is configured.
  if (config.access_token && needs_token(path_of(request), match) && !carries_token(request, *config.access_token))
    return not_authenticated(config.token_location);

  // A missing Content-Type reads as empty and is refused when a body is present.
  if (match.takes_body() && has_body(request) && !is_json_media_type(request[bh::field::content_type]))
    return error_response(415, "Content-Type must be application/json");
  return std::nullopt;
}

// Echoes the exact origin and sends "Vary: Origin" so caches keep answers per origin; unlisted or
// absent origins get no headers.
std::vector<std::pair<std::string, std::string>> cors_headers(const Request& request, const GuardConfig& config) {
  auto it = request.find(bh::field::origin);
  if (it == request.end() || !origin_listed(it->value(), config)) return {};
  return {{"Access-Control-Allow-Origin", std::string(it->value())},
          {"Access-Control-Allow-Credentials", "true"},
          {"Vary", "Origin"}};
}

}  // namespace ostrel::http
