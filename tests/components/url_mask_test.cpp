// Configured addresses: the password a URL may carry is masked wherever the address is shown,
// and only absolute http(s) URLs with a host pass the rule of the address settings.
#include "components/net/url_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::net {
namespace {

TEST(UrlMask, ThePasswordAloneIsMasked) {
  struct Case {
    std::string url, shown, password;
  };
  const std::vector<Case> cases = {
      {"http://bob:pw@host/a?b=c#d", "http://bob:***@host/a?b=c#d", "pw"},
      {"https://bob:p%40ss:w@host:8443", "https://bob:***@host:8443", "p%40ss:w"},
      {"http://:secret@host/", "http://:***@host/", "secret"},
      {"http://a:b@c@host/x", "http://a:***@host/x", "b@c"},  // not a URL by the rules: masked by hand
      {"http://bob:pw with space@host/x", "http://bob:***@host/x", "pw with space"},
      {"http://bob@host/", "http://bob@host/", ""},
      {"http://bob:@host/", "http://bob:@host/", ""},
      {"http://host/path:with@colon", "http://host/path:with@colon", ""},
      {"https://api.telegram.org", "https://api.telegram.org", ""},
      {"not a url", "not a url", ""},
      {"", "", ""},
  };
  for (const auto& [url, shown, password] : cases) {
    EXPECT_EQ(mask_url_password(url), shown) << url;
    EXPECT_EQ(url_password(url), password) << url;
  }
}

TEST(UrlMask, OnlyAbsoluteHttpUrlsWithAHostPassTheRule) {
  for (const char* good : {"http://host", "https://host:8443/base/", "HTTPS://Host/x?y=1", "http://bob:pw@127.0.0.1:9/",
                           "http://[::1]:8080/"})
    EXPECT_EQ(http_url_problem("api_base_url", good), std::nullopt) << good;
  for (const char* bad : {"ftp://host/", "file:///etc/passwd", "not a url", "--new-instance", "host.example/path",
                          "http://", "https:///path", "http://host/#fragment", "javascript:alert(1)", "//host/x", "",
                          "http://a:b@c@host/x"})
    EXPECT_EQ(http_url_problem("auth_url", bad), "auth_url must be an absolute http:// or https:// URL with a host") << bad;
}

}  // namespace
}  // namespace ostrel::net
