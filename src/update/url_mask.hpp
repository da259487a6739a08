#pragma once
// Addresses as the user may see them: a password written into a URL ("http://user:pw@host/")
// is shown as "***"; the URL itself, user name included, is kept.
#include <string>
#include <string_view>

namespace ostrel::update {

// `url` with the password of its user information replaced by "***"; unchanged when it holds
// none. Works on the text alone, so an address that does not parse is masked too.
std::string mask_url_password(std::string_view url);

}  // namespace ostrel::update
