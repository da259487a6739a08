#include "components/net/url_mask.hpp"

#include <boost/url/parse.hpp>

namespace ostrel::net {

namespace {

// Where the password sits in `url`, by hand: the user information is what precedes the last
// "@" of the authority (which ends at the first "/", "?" or "#"), and the password is what
// follows its first ":". Reading to the last "@" masks a password holding a stray "@" whole.
std::optional<std::pair<std::size_t, std::size_t>> password_span_by_hand(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = url.substr(start, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return std::pair{start + colon + 1, at - colon - 1};
}

// Where the password sits in `url`: offset and length, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> password_span(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (parsed && parsed->has_authority()) {
    const auto authority = parsed->encoded_authority();
    const std::size_t after = static_cast<std::size_t>(authority.data() - url.data()) + authority.size();
    // The parser's authority is trusted when it ends where a reader of the raw text would end
    // it; text that is not a URL by the rules (a space, a stray "@") is read by hand.
    if (after == url.size() || std::string_view("/?#").find(url[after]) != std::string_view::npos) {
      const auto password = parsed->encoded_password();
      if (!parsed->has_password() || password.empty()) return std::nullopt;
      return std::pair{static_cast<std::size_t>(password.data() - url.data()), password.size()};
    }
  }
  return password_span_by_hand(url);
}

}  // namespace

std::string mask_url_password(std::string_view url) {
  std::string shown(url);
  if (auto span = password_span(url)) shown.replace(span->first, span->second, "***");
  return shown;
}

std::string url_password(std::string_view url) {
  auto span = password_span(url);
  return span ? std::string(url.substr(span->first, span->second)) : std::string();
}

std::optional<std::string> http_url_problem(std::string_view setting, std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  const bool http = parsed && (parsed->scheme_id() == boost::urls::scheme::http ||
                               parsed->scheme_id() == boost::urls::scheme::https);
  if (http && parsed->has_authority() && !parsed->encoded_host().empty()) {
    // The path must begin right after the authority: "http://a:b@c@host/" reads one way here
    // and another way to other parsers, so it is no address to send a credential to.
    const auto authority = parsed->encoded_authority();
    const std::size_t after = static_cast<std::size_t>(authority.data() - url.data()) + authority.size();
    if (after == url.size() || std::string_view("/?#").find(url[after]) != std::string_view::npos) return std::nullopt;
  }
  return std::string(setting) + " must be an absolute http:// or https:// URL with a host";
}

}  // namespace ostrel::net
