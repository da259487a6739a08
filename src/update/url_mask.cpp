#include "update/url_mask.hpp"

#include <algorithm>

namespace ostrel::update {

std::string mask_url_password(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // The user information ends at the authority's last "@"; its password starts after its first ":".
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const auto colon = url.substr(0, at).find(':', authority);
  if (colon == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, colon + 1));
  shown += "***";
  shown += url.substr(at);
  return shown;
}

}  // namespace ostrel::update
