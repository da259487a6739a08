#pragma once
// Addresses the user configures (service bases, OAuth pages): shown without the password they
// may carry, and accepted only as absolute http(s) URLs with a host.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::net {

// `url` with the password of its user information replaced by "***"
// ("http://bob:pw@host/x" -> "http://bob:***@host/x"); any other text is returned unchanged.
// Use it wherever such an address appears in an answer or a log line; the real value is still
// what requests use.
std::string mask_url_password(std::string_view url);

// The password of `url` as written in it (still percent-encoded), or "" when it has none.
// Error texts are redacted of it, in case a service or library repeats it.
std::string url_password(std::string_view url);

// Nothing when `url` is an absolute http:// or https:// URL with a host; otherwise the reason,
// naming `setting` ("auth_url must be ..."). The text never holds the value itself, which may
// carry a password.
std::optional<std::string> http_url_problem(std::string_view setting, std::string_view url);

}  // namespace ostrel::net
