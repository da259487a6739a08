#pragma once
// The checks every request passes before its body is read and before any handler runs:
// Host (DNS rebinding), Origin (cross-site requests), the access token, and the media type of
// a body. Pure functions over the request header, so each rule can be tested on its own.
#include "http/response.hpp"
#include "http/router.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::http {

struct GuardConfig {
  std::uint16_t port = 0;                    // the port the server is bound to (its own origin)
  std::vector<std::string> allowed_hosts;    // --allow-host: a name, or a name with its port
  std::vector<std::string> allowed_origins;  // --allow-origin: "scheme://host[:port]"
  std::optional<std::string> access_token;   // absent: no token required (--no-auth)
  std::string token_location = "~/.ostrel/gateway-token";  // named in the 401, never the token
};

// Browsers cannot set headers on a WebSocket, so /ws also takes the token as a subprotocol:
// the client offers both "ostrel" and "ostrel.token.<token>", and the server answers "ostrel",
// the only name it ever echoes. No cookie is ever accepted: browsers send a host's cookies to
// every port of it, so any local server the user visits would receive them.
inline constexpr std::string_view kWebSocketProtocol = "ostrel";
inline constexpr std::string_view kTokenProtocolPrefix = "ostrel.token.";

// A Host header value split strictly into its name and port: "localhost", "localhost:8765",
// "127.0.0.1", "[::1]:8765". Absent for anything else (empty, bad characters, a port that is not
// 1-5 digits or above 65535, text after the port, a bracket without its pair).
struct HostPort {
  std::string name;  // lower case; IPv6 keeps its brackets: "[::1]"
  std::optional<std::uint16_t> port;
};
std::optional<HostPort> parse_host(std::string_view value);

bool is_loopback_name(std::string_view lower_name);
bool host_allowed(std::string_view host_header, const GuardConfig& config);
// The Origin value (present) is the server's own origin, or one the user allowed.
bool origin_allowed(std::string_view origin, const GuardConfig& config);
// An origin the user allowed with --allow-origin: only these get CORS headers.
bool origin_listed(std::string_view origin, const GuardConfig& config);

// The first segment of the path, percent-decoded: "api" for "/api/status" and "/%61pi/status".
std::string first_segment(std::string_view raw_path);
// /api/... and /ws need the token; the matched route's template decides when there is one.
bool needs_token(std::string_view raw_path, const Match& match);
// Answers under /api get Cache-Control: no-store.
bool is_api_path(std::string_view raw_path);

// The 401 of a request without the token: "WWW-Authenticate: Bearer", and a detail that says
// where the token is and how to send it.
Response not_authenticated(std::string_view token_location);

// Whether a route's path template is one that needs the token (/api/..., /ws).
bool is_protected_template(std::string_view route_path);

// The token from "Authorization: Bearer <token>", or, on a WebSocket upgrade, from the
// "ostrel.token.<token>" subprotocol.
bool carries_token(const Request& request, std::string_view token);
// Whether a WebSocket upgrade offers the "ostrel" subprotocol, the one the server then selects.
bool offers_websocket_protocol(const Request& request);

// application/json, with or without parameters such as charset; case-insensitive.
bool is_json_media_type(std::string_view content_type);
// Content-Length above zero, or a chunked body.
bool has_body(const Request& request);

// Runs the checks in order: Host, Origin, CORS preflight, token, content type. Returns the answer
// to send instead of dispatching (a 403/401/415 error, or the 204 of an allowed preflight), or
// nothing when the request may go on. `request` needs only its header.
std::optional<Response> check_request(const Request& request, const Match& match, const GuardConfig& config);

// CORS headers for an answer to a request from an allowed origin; empty otherwise.
std::vector<std::pair<std::string, std::string>> cors_headers(const Request& request, const GuardConfig& config);

}  // namespace ostrel::http
