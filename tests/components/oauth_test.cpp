// The OAuth grant of the Google connectors with a stand-in browser (via BROWSER) and a stand-in
// token endpoint: PKCE S256, the state checked, tokens stored privately and refreshed before use.
#include "components/connectors/connector_support.hpp"
#include "components/connectors/google_connector.hpp"
#include "connector_test_support.hpp"
#include "support/fake_platform.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>

namespace ostrel::connectors::testing {
namespace {

using namespace std::chrono_literals;

// Plays the user's browser: notes the consent address (and, on a second line, the status each
// visit to the redirect address got), then (depending on its mode) sends the browser back to the
// redirect address the way the consent page would, or does nothing.
// In the mode "crowded-N" it first opens N connections to the redirect address that never send
// anything (as browsers' spare connections, or another local program, may), then grants.
// In the mode "strays" another local program first sends callbacks of its own (without this
// grant's state, or with another), then the browser grants.
constexpr const char* kBrowser = R"(import socket, sys, urllib.error, urllib.parse, urllib.request
mode, url, note = sys.argv[1], sys.argv[2], sys.argv[3]
q = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)
redirect, state = q["redirect_uri"][0], q["state"][0]
idle = []
if mode.startswith("crowded-"):
    where = urllib.parse.urlparse(redirect)
    idle = [socket.create_connection((where.hostname, where.port)) for _ in range(int(mode.split("-")[1]))]
    mode = "grant"
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
def visit(query):
    try:
        return opener.open(redirect + query).status
    except urllib.error.HTTPError as e:
        return e.code
    except Exception:
        return 0
statuses = [visit("favicon.ico")]
if mode == "strays":
    for stray in ({"error": "access_denied"}, {"code": "stolen", "state": "forged"}, {"code": "stolen"},
                  {"error": "access_denied", "state": state + "x"}, {"state": state}):
        statuses.append(visit("?" + urllib.parse.urlencode(stray)))
    mode = "grant"
answers = {"grant": {"code": "abc", "state": state}, "declined": {"error": "access_denied", "state": state},
           "forged": {"code": "abc", "state": "forged"}}
if mode in answers:
    statuses.append(visit("?" + urllib.parse.urlencode(answers[mode])))
import os
open(note + ".tmp", "w").write(url + "\n" + " ".join(map(str, statuses)))
os.rename(note + ".tmp", note)
)";
std::map<std::string, std::string> form_of(const std::string& body) {
  std::map<std::string, std::string> out;
  std::istringstream in(body);
  for (std::string pair; std::getline(in, pair, '&');) {
    auto eq = pair.find('=');
    out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

std::map<std::string, std::string> query_of(const std::string& url) {
  auto q = url.find('?');
  auto params = form_of(url.substr(q + 1));
  for (auto& [key, value] : params) {  // percent-decode
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size()) {
        out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(value[i]);
      }
    }
    value = out;
  }
  return params;
}

class OAuth : public ConnectorTest {
 protected:
  std::shared_ptr<ostrel::testing::FakePlatform> platform_ = std::make_shared<ostrel::testing::FakePlatform>();
  std::filesystem::path script_ = home_.path() / "browser.py";
  std::filesystem::path note_ = home_.path() / "consent-url";
  StandInServer google_{[](const StandInServer::Request& r) {
    if (r.target() == "/token") {
      auto form = form_of(r.body());
      if (form["grant_type"] == "authorization_code")
        return StandInServer::json(200, R"({"access_token":"AT-ONE","refresh_token":"RT-SECRET","expires_in":0})");
      // A lifetime beyond any clock: the token is kept, not taken as long expired.
      return StandInServer::json(200, R"({"access_token":"AT-TWO","expires_in":9223372036854775807})");
    }
    if (r["Authorization"] != "Bearer AT-TWO") return StandInServer::json(401, R"({"error":{"message":"Invalid Credentials"}})");
    if (r.target() == "/gmail/v1/users/me/profile") return StandInServer::json(200, R"({"emailAddress":"ann@example.com"})");
    return StandInServer::json(200, R"({"id":"m1"})");
  }};

  void SetUp() override { std::ofstream(script_) << kBrowser; }

  std::shared_ptr<GoogleConnector> gmail(const std::string& mode, std::chrono::seconds wait = 20s) {
    platform_->environment["BROWSER"] = "python3 " + script_.string() + " " + mode + " %s " + note_.string();
    auto connector = std::make_shared<GoogleConnector>(GoogleService::gmail, store_, pool_, platform_, wait);
    connector->save_config(json::object{{"client_id", "cid"},
                                        {"client_secret", "CS-SECRET"},
                                        {"auth_url", "https://accounts.example/auth?hd=example.com"},
                                        {"token_url", google_.url() + "/token"},
                                        {"api_base_url", google_.url()}});
    return connector;
  }
};

TEST_F(OAuth, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_NE(random_token(24), random_token(24));
  EXPECT_EQ(random_token(24).size(), 32u);
  // The examples of RFC 4648, section 10: every length of the last group.
  const std::vector<std::pair<std::string, std::string>> base64_cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, encoded] : base64_cases) EXPECT_EQ(base64(bytes), encoded) << bytes;
}

TEST_F(OAuth, BrowserCommandHonoursBrowserThenThePlatformsOpener) {
  ostrel::testing::FakePlatform p;
  EXPECT_EQ(browser_command(p, "U"), (std::vector<std::string>{"xdg-open", "U"}));
  p.system_name = "Darwin";
  EXPECT_EQ(browser_command(p, "U"), (std::vector<std::string>{"open", "U"}));
  p.environment["BROWSER"] = "firefox --new-window:chromium";
  EXPECT_EQ(browser_command(p, "U"), (std::vector<std::string>{"firefox", "--new-window", "U"}));
  p.environment["BROWSER"] = "w3m %s -dump";
  EXPECT_EQ(browser_command(p, "U"), (std::vector<std::string>{"w3m", "U", "-dump"}));
}

TEST_F(OAuth, GrantIsExchangedStoredPrivatelyAndRefreshedBeforeUse) {
  auto connector = gmail("grant");
  EXPECT_FALSE(connector->is_configured());
  auto result = run(connector->authorize());
  EXPECT_EQ(json::serialize(result), R"({"success":true,"message":"Gmail authorized"})");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note_); }));

  std::string consent;
  std::getline(std::ifstream(note_), consent);
  auto asked = query_of(consent);
  EXPECT_EQ(consent.rfind("https://accounts.example/auth?hd=example.com&", 0), 0u);
  EXPECT_EQ(asked["response_type"], "code");
  EXPECT_EQ(asked["client_id"], "cid");
  EXPECT_EQ(asked["code_challenge_method"], "S256");
  EXPECT_EQ(asked["redirect_uri"].rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_GE(asked["state"].size(), 32u);

  auto token_requests = requests_to(google_, "/token");
  ASSERT_EQ(token_requests.size(), 1u);
  auto exchange = query_of("?" + token_requests[0].body());
  EXPECT_EQ(exchange["grant_type"], "authorization_code");
  EXPECT_EQ(exchange["code"], "abc");
  EXPECT_EQ(exchange["redirect_uri"], asked["redirect_uri"]);
  EXPECT_EQ(exchange["client_secret"], "CS-SECRET");
  EXPECT_EQ(code_challenge(exchange["code_verifier"]), asked["code_challenge"]);
  EXPECT_GE(exchange["code_verifier"].size(), 43u);

  // Stored with the settings, readable by the user only, never shown.
  struct stat info {};
  ASSERT_EQ(::stat((store_->dir() / "gmail.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(connector->is_configured());
  EXPECT_EQ(json::serialize(connector->status()).find("SECRET"), std::string::npos);
  EXPECT_TRUE(connector->status().at("authorized").as_bool());

  // The first access token expired at once: it is refreshed before the profile is read.
  auto test = run(connector->test_connection());
  EXPECT_EQ(json::serialize(test), R"({"success":true,"account":"ann@example.com"})");
  auto refresh = query_of("?" + requests_to(google_, "/token").back().body());
  EXPECT_EQ(refresh["grant_type"], "refresh_token");
  EXPECT_EQ(refresh["refresh_token"], "RT-SECRET");

  // The refreshed tokens survive a restart, the refresh token included.
  GoogleConnector reloaded(GoogleService::gmail, store_, pool_, platform_);
  auto sent = run(reloaded.send_message("Hello", json::object{{"to", "bob@example.com"}, {"subject", "Hi"}}));
  EXPECT_EQ(json::serialize(*sent), R"({"success":true,"message_id":"m1"})");
  EXPECT_TRUE(body_of(google_.requests().back()).at("raw").as_string().size() > 0);
  EXPECT_EQ(requests_to(google_, "/token").size(), 2u) << "the refreshed token is used until it expires";
  auto injected = run(reloaded.send_message("x", json::object{{"to", "bob@example.com\r\nBcc: eve@example.com"}}));
  EXPECT_FALSE(injected->at("success").as_bool());
}

TEST_F(OAuth, AnOpenerThatFailsEndsTheWaitAtOnce) {
  auto connector = gmail("grant");
  platform_->environment["BROWSER"] = "false";  // exits 1 at once, and there is no other opener
  auto result = run(connector->authorize());
  EXPECT_FALSE(result.at("success").as_bool());
  EXPECT_NE(json::serialize(result).find("the browser opener exited with status 1"), std::string::npos) << result;
}

TEST_F(OAuth, IdleConnectionsToTheRedirectAddressDoNotHoldTheGrantOff) {
  for (const char* mode : {"crowded-1", "crowded-5"}) {
    std::filesystem::remove(note_);
    auto connector = gmail(mode);
    const auto began = std::chrono::steady_clock::now();
    auto result = run(connector->authorize());
    EXPECT_EQ(json::serialize(result), R"({"success":true,"message":"Gmail authorized"})") << mode;
    // Each idle visitor may hold only itself: serving them in turn took 10 s per connection.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s) << mode;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note_); })) << mode;
  }
}

// The redirect address is on the browser's command line, where any local user reads it: a callback
// without this grant's state, or with another, is refused with 400 and the real answer still
// completes the grant; other visits (favicon, no code) are not found and change nothing.
TEST_F(OAuth, OnlyTheCallbackWithThisGrantsStateEndsTheWait) {
  auto connector = gmail("strays");
  auto result = run(connector->authorize());
  EXPECT_EQ(json::serialize(result), R"({"success":true,"message":"Gmail authorized"})");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note_); }));
  std::ifstream note(note_);
  std::string consent, statuses;
  std::getline(note, consent);
  std::getline(note, statuses);
  EXPECT_EQ(statuses, "404 400 400 400 400 404 200");
  auto token_requests = requests_to(google_, "/token");
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(query_of("?" + token_requests[0].body())["code"], "abc");
}

TEST_F(OAuth, OnlyAnHttpConsentPageIsEverOpened) {
  auto connector = gmail("grant");
  for (const char* bad : {"file:///etc/passwd", "--new-instance", "javascript:alert(1)"}) {
    try {
      connector->save_config(json::object{{"auth_url", bad}});
      ADD_FAILURE() << bad << " was accepted";
    } catch (const ConnectorError& e) {
      EXPECT_STREQ(e.what(), "auth_url must be an absolute http:// or https:// URL with a host");
    }
  }
  // A value stored before the rule held is refused before any browser starts.
  json::object stored = json::parse(R"({"config":{"client_id":"cid","auth_url":"file:///etc/passwd"},"tokens":{}})").as_object();
  store_->save("gmail", stored);
  GoogleConnector old(GoogleService::gmail, store_, pool_, platform_, 2s);
  EXPECT_EQ(json::serialize(run(old.authorize())),
            R"({"success":false,"error":"auth_url must be an absolute http:// or https:// URL with a host"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(note_));
}

TEST_F(OAuth, AGrantThatDidNotHappenIsAFailedResult) {
  struct Case {
    std::string mode;
    std::string error;
    std::chrono::seconds wait;  // the cases that end by the time limit are given a short one
  };
  for (const auto& [mode, error, wait] : std::vector<Case>{
           {"declined", "Authorization was declined: access_denied", 20s},
           // A callback with another state is not this grant's answer: the wait goes on.
           {"forged", "Timed out waiting for the authorization in the browser", 2s},
           {"silent", "Timed out waiting for the authorization in the browser", 2s},
       }) {
    std::filesystem::remove(note_);
    auto connector = gmail(mode, wait);
    auto result = run(connector->authorize());
    EXPECT_EQ(json::serialize(result), R"({"success":false,"error":")" + error + R"("})") << mode;
    EXPECT_FALSE(connector->is_configured()) << mode;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note_); })) << mode;
  }
  EXPECT_TRUE(requests_to(google_, "/token").empty());
}

// The token request's form is the credential: no redirect to another origin is followed (307 and
// 308 would resend it there, the others would take that origin's answer for the endpoint's),
// and a token that would add headers to later requests is refused where it is received.
TEST_F(OAuth, TokenRequestsStayOnTheirOriginAndTokensNeverBecomeHeadersUnchecked) {
  StandInServer elsewhere([](const StandInServer::Request&) {
    return StandInServer::json(200, R"({"access_token":"AT-STOLEN","refresh_token":"RT-STOLEN","expires_in":3600})");
  });
  // "/<status>" redirects to the other origin with that status; "/crlf" answers a token that
  // holds a line break and a header after it.
  StandInServer token_endpoint([&](const StandInServer::Request& r) {
    const std::string target(r.target());
    if (target == "/crlf")
      return StandInServer::json(200, R"({"access_token":"ya29.A7\r\nX-Injected: 1","expires_in":3600})");
    auto answer = StandInServer::text(std::stoi(target.substr(1)), "");
    answer.set("Location", elsewhere.url() + "/token");
    return answer;
  });
  const std::map<std::string, std::string> refusals = {
      {"/301", "The token endpoint could not be reached: The answer redirects to another origin, which a request carrying a credential never follows"},
      {"/302", "The token endpoint could not be reached: The answer redirects to another origin, which a request carrying a credential never follows"},
      {"/303", "The token endpoint could not be reached: The answer redirects to another origin, which a request carrying a credential never follows"},
      {"/307", "The token endpoint could not be reached: The answer redirects to another origin, which a request carrying a credential never follows"},
      {"/308", "The token endpoint could not be reached: The answer redirects to another origin, which a request carrying a credential never follows"},
      {"/crlf", "The token endpoint answered a token holding a line break or NUL; it was not used"},
  };
  for (const auto& [endpoint, error] : refusals) {
    SCOPED_TRACE(endpoint);
    // The exchange of a granted code.
    store_->remove("gmail");
    std::filesystem::remove(note_);
    auto connector = gmail("grant");
    connector->save_config(json::object{{"token_url", token_endpoint.url() + endpoint}});
    EXPECT_EQ(json::serialize(run(connector->authorize())), R"({"success":false,"error":")" + error + R"("})");
    EXPECT_FALSE(connector->is_configured());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note_); }));

    // A refresh.
    store_->save("gmail", json::object{{"config", {{"client_id", "cid"}, {"client_secret", "CS-SECRET"},
                                                   {"token_url", token_endpoint.url() + endpoint},
                                                   {"api_base_url", google_.url()}}},
                                       {"tokens", {{"access_token", "AT-OLD"}, {"refresh_token", "RT-SECRET"}, {"expires_at", 0}}}});
    GoogleConnector stored(GoogleService::gmail, store_, pool_, platform_);
    EXPECT_EQ(json::serialize(run(stored.test_connection())), R"({"success":false,"error":")" + error + R"("})");
    EXPECT_EQ(stored.status().at("authorized"), true);  // the stored refresh token is kept
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  // A token stored before the check held never becomes a header: the request is not sent.
  const auto asked_before = google_.requests().size();
  store_->save("gmail", json::object{{"config", {{"client_id", "cid"}, {"api_base_url", google_.url()}}},
                                     {"tokens", {{"access_token", "AT-TWO\r\nX-Injected: 1"}, {"expires_at", 1LL << 40}}}});
  GoogleConnector injected(GoogleService::gmail, store_, pool_, platform_);
  auto refused = run(injected.test_connection());
  EXPECT_FALSE(refused.at("success").as_bool());
  EXPECT_NE(json::serialize(refused).find("not valid (a line break or NUL)"), std::string::npos) << refused;
  EXPECT_EQ(google_.requests().size(), asked_before);
}

TEST_F(OAuth, CalendarRefusesToSendAndANewConnectorIsNotAuthorized) {
  GoogleConnector calendar(GoogleService::calendar, store_, pool_, platform_);
  calendar.save_config(json::object{{"client_id", "cid"}, {"api_base_url", google_.url()}});
  auto sent = run(calendar.send_message("hi", {}));
  EXPECT_EQ(json::serialize(*sent), R"({"success":false,"error":"Google Calendar does not send messages; use Gmail to send mail"})");
  auto test = run(calendar.test_connection());
  EXPECT_EQ(json::serialize(test),
            R"({"success":false,"error":"Google Calendar is not authorized: run the authorization first"})");
}

}  // namespace
}  // namespace ostrel::connectors::testing
