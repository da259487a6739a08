// The built-in and custom API connectors against stand-in services on 127.0.0.1: the requests
// they make, what they answer, what they store, and that secrets stay inside.
#include "components/connectors/connector_support.hpp"
#include "components/connectors/custom_api.hpp"
#include "components/connectors/discord_connector.hpp"
#include "components/connectors/telegram_connector.hpp"
#include "components/connectors/whatsapp_bridge.hpp"
#include "components/connectors/whatsapp_connector.hpp"
#include "connector_test_support.hpp"
#include "base/stored_size.hpp"

#include <sys/stat.h>

#include <functional>
#include <system_error>

namespace ostrel::connectors::testing {
namespace {

// Returns only the permission bits (masked with 0777), so tests can compare them with 0600. A file
// that cannot be stat'ed yields 0, which fails any such comparison instead of throwing.
unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Adds nothing to ConnectorTest: the tests below share its loop thread, worker pool, store and
// temporary home under their own suite name.
class Connectors : public ConnectorTest {};

// Follows one connector through test_connection, two sends, the stored file's mode, a reload from
// disk, the redacted status, an empty-token save and a clear.
TEST_F(Connectors, TelegramTestsSendsAndKeepsItsSettingsPrivately) {
  // getMe answers with an extra is_bot field, so the expected test result shows that only id,
  // username and first_name are passed on. Every other target gets a sendMessage-shaped reply.
  StandInServer telegram([](const StandInServer::Request& r) {
    std::string_view target = r.target();
    if (target.ends_with("/getMe")) return StandInServer::json(200, R"({"ok":true,"result":{"id":1,"username":"ostrel_bot","first_name":"Ostrel","is_bot":true}})");
    return StandInServer::json(200, R"({"ok":true,"result":{"message_id":7}})");
  });
  auto connector = std::make_shared<TelegramConnector>(store_, pool_);
  EXPECT_FALSE(connector->is_configured());
  // Settings change on the loop thread, where the connectors live. chat_id is given as the number
  // 42, yet the sent body below carries the string "42".
  on_loop([&] {
    connector->save_config(json::object{{"bot_token", "123:SECRET"}, {"chat_id", 42}, {"api_base_url", telegram.url()}});
    connector->set_auto_start(true);
  });

  auto test = run(connector->test_connection());
  EXPECT_EQ(json::serialize(test), R"({"success":true,"bot":{"id":1,"username":"ostrel_bot","first_name":"Ostrel"}})");
  auto first = run(connector->send_message("hello", {}));
  // The options override chat_id and add parse_mode. The body below shows them merged beside text,
  // in the order chat_id, parse_mode, text.
  auto second = run(connector->send_message("to another", json::object{{"chat_id", "77"}, {"parse_mode", "HTML"}}));
  EXPECT_EQ(json::serialize(*first), R"({"success":true,"message_id":7})");
  EXPECT_TRUE(second->at("success").as_bool());

  auto sent = requests_to(telegram, "/sendMessage");
  ASSERT_EQ(sent.size(), 2u);
  // The token sits in the path, "/bot" + token + "/sendMessage", not in a header.
  EXPECT_EQ(std::string(sent[0].target()), "/bot123:SECRET/sendMessage");
  EXPECT_EQ(json::serialize(body_of(sent[0])), R"({"chat_id":"42","text":"hello"})");
  EXPECT_EQ(json::serialize(body_of(sent[1])), R"({"chat_id":"77","parse_mode":"HTML","text":"to another"})");

  // Stored readable by the user only; a fresh connector reads the same settings.
  const auto file = store_->dir() / "telegram.json";
  // 0600 is read and write for the owner only.
  EXPECT_EQ(mode_of(file), 0600u);
  // A second connector on the same store reads the file fresh. Seeing it configured with
  // auto_start set proves both were written to disk, not only held in memory.
  TelegramConnector reloaded(store_, pool_);
  EXPECT_TRUE(reloaded.is_configured());
  EXPECT_TRUE(reloaded.auto_start());
  auto status = reloaded.status();
  // Only non-secret settings appear under config. Secrets show only as booleans in secrets_set,
  // and the whole serialized status is searched for "SECRET" to catch a leak anywhere in it.
  EXPECT_EQ(json::serialize(status.at("config")), R"({"chat_id":"42","api_base_url":")" + telegram.url() + R"("})");
  EXPECT_EQ(json::serialize(status.at("secrets_set")), R"({"bot_token":true})");
  EXPECT_EQ(json::serialize(status).find("SECRET"), std::string::npos);

  // An empty token from the user interface keeps the stored one; clearing forgets everything.
  reloaded.save_config(json::object{{"bot_token", ""}});
  // Still configured after saving an empty bot_token, so the empty value did not replace the
  // stored one.
  EXPECT_TRUE(reloaded.is_configured());
  reloaded.clear_config();
  // A fresh connector on the same store is unconfigured, so clear_config removed the file's
  // settings, not only the in-memory copy.
  EXPECT_FALSE(TelegramConnector(store_, pool_).is_configured());
}

// users/@me answers the test, channel 555 accepts posts, and every other target gets a 404 with a
// message field. The error text below joins the status with that message.
TEST_F(Connectors, DiscordUsesItsRestApiWithTheBotToken) {
  StandInServer discord([](const StandInServer::Request& r) {
    if (r.target() == "/users/@me") return StandInServer::json(200, R"({"id":"900","username":"ostrel","bot":true})");
    if (r.target() == "/channels/555/messages") return StandInServer::json(200, R"({"id":"1001","content":"x"})");
    return StandInServer::json(404, R"({"message":"Unknown Channel","code":10003})");
  });
  auto connector = std::make_shared<DiscordConnector>(store_, pool_);
  on_loop([&] {
    connector->save_config(json::object{{"bot_token", "DISCORD.SECRET"}, {"channel_id", "555"}, {"api_base_url", discord.url()}});
  });
  EXPECT_EQ(json::serialize(run(connector->test_connection())), R"({"success":true,"bot":{"id":"900","username":"ostrel"}})");
  EXPECT_EQ(json::serialize(*run(connector->send_message("hi", {}))), R"({"success":true,"message_id":"1001"})");
  // Overriding channel_id to 666 reaches the 404 branch. The result is an object with success
  // false rather than a thrown exception.
  auto refused = run(connector->send_message("hi", json::object{{"channel_id", "666"}}));
  EXPECT_FALSE(refused->at("success").as_bool());
  EXPECT_EQ(refused->at("error").as_string(), "Discord refused the request: 404 Unknown Channel");

  // Only the successful post reached channel 555, because the refused one went to 666.
  auto posted = requests_to(discord, "/channels/555/messages");
  ASSERT_EQ(posted.size(), 1u);
  // The stored token is sent with the "Bot " prefix in the Authorization header.
  EXPECT_EQ(std::string(posted[0]["Authorization"]), "Bot DISCORD.SECRET");
  EXPECT_EQ(json::serialize(body_of(posted[0])), R"({"content":"hi"})");

  // The token becomes a header: a line break in it would add headers of its own. Refused when
  // given, and the stored token stays.
  for (const std::string& token : {std::string("T\r\nX-Injected: 1"), std::string("T\nX"), std::string("T\0X", 3)}) {
    // The three tokens hold CR LF, a bare LF, and an embedded NUL, the last built with an explicit
    // length of 3 so the NUL is kept. An exception thrown on the loop comes back through the
    // future's get(), so reaching ADD_FAILURE means a token was accepted.
    try {
      on_loop([&] { connector->save_config(json::object{{"bot_token", token}}); });
      ADD_FAILURE() << "a token with a line break was stored";
    } catch (const ConnectorError& e) {
      EXPECT_STREQ(e.what(), "bot_token must be a single-line text");
    }
  }
  // After the three refusals the earlier token is still stored: a refused save applies nothing.
  EXPECT_EQ(connector->setting("bot_token"), "DISCORD.SECRET");
}

// Any GET is answered as the phone-number lookup and any other method as a message send.
TEST_F(Connectors, WhatsAppSendsThroughTheCloudApiButCannotPairAPhone) {
  StandInServer graph([](const StandInServer::Request& r) {
    if (r.method() == boost::beast::http::verb::get) return StandInServer::json(200, R"({"display_phone_number":"+1 555 0100","id":"PN1"})");
    return StandInServer::json(200, R"({"messaging_product":"whatsapp","messages":[{"id":"wamid.1"}]})");
  });
  auto connector = std::make_shared<WhatsAppConnector>(store_, pool_);
  on_loop([&] {
    connector->save_config(json::object{
        {"access_token", "WA-SECRET"}, {"phone_number_id", "PN1"}, {"recipient", "15550101"}, {"api_base_url", graph.url()}});
  });
  EXPECT_EQ(json::serialize(run(connector->test_connection())), R"({"success":true,"phone_number":"+1 555 0100"})");
  EXPECT_EQ(json::serialize(*run(connector->send_message("hi", {}))), R"({"success":true,"message_id":"wamid.1"})");
  // The message goes to "/" + phone_number_id + "/messages", with the access token as a Bearer
  // header.
  auto posted = requests_to(graph, "/PN1/messages");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::string(posted[0]["Authorization"]), "Bearer WA-SECRET");
  EXPECT_EQ(json::serialize(body_of(posted[0])),
            R"({"messaging_product":"whatsapp","to":"15550101","type":"text","text":{"body":"hi"}})");

  // The bridge is built with no connector at all. start must throw a ConnectorError mentioning a
  // linked device, and FAIL() catches the case where start returned normally.
  WhatsAppBridge bridge;
  try {
    run(bridge.start());
    FAIL() << "the bridge cannot listen without pairing";
  } catch (const ConnectorError& e) {
    EXPECT_NE(std::string(e.what()).find("linked device"), std::string::npos);
  }
  // After the refused start nothing runs, and the connector offers no pairing code and reports no
  // pairing as ready.
  EXPECT_FALSE(bridge.is_running());
  EXPECT_EQ(connector->pairing_code(), std::nullopt);
  EXPECT_FALSE(connector->pairing_ready());
}

// Each refused definition must give its exact message, success false and a null connector. A valid
// one is then created, its file mode checked, and a second definition with the same ID refused.
TEST_F(Connectors, CustomDefinitionsAreValidatedWithAClearMessage) {
  DefaultCustomConnectorManager custom(store_, pool_);
  struct Case {
    CustomConnectorRequest wanted;
    std::string message;
  };
  // The cases are an upper-case ID, a path-like ID, a non-http scheme, a URL without scheme, an
  // unknown auth type, two auth types missing a required credential, and a default header value
  // holding CR LF.
  const std::vector<Case> refused = {
      {{.connector_id = "Weather", .base_url = "https://w.example"}, "Connector ID must be 1 to 64 lower-case letters, digits or underscores (for example weather_api)"},
      {{.connector_id = "../up", .base_url = "https://w.example"}, "Connector ID must be 1 to 64 lower-case letters, digits or underscores (for example weather_api)"},
      {{.connector_id = "w", .base_url = "ftp://w.example"}, "base_url must be an absolute http:// or https:// URL with a host"},
      {{.connector_id = "w", .base_url = "w.example"}, "base_url must be an absolute http:// or https:// URL with a host"},
      {{.connector_id = "w", .base_url = "https://w.example", .auth_type = "oauth"}, "Auth type must be one of none, api_key, bearer or basic"},
      {{.connector_id = "w", .base_url = "https://w.example", .auth_type = "bearer"}, "Auth type 'bearer' needs the credential 'token'"},
      {{.connector_id = "w", .base_url = "https://w.example", .auth_type = "basic", .credentials = json::object{{"username", "u"}}},
       "Auth type 'basic' needs the credential 'password'"},
      {{.connector_id = "w", .base_url = "https://w.example", .default_headers = json::object{{"X-A", "1\r\nX-B: 2"}}},
       "Default headers must have valid names and single-line texts as values"},
  };
  for (const auto& [wanted, message] : refused) {
    auto result = custom.create_custom_connector(wanted);
    EXPECT_FALSE(result.success) << message;
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(result.connector, nullptr);
  }
  auto made = custom.create_custom_connector({.connector_id = "weather", .display_name = "Weather", .base_url = "https://w.example"});
  EXPECT_TRUE(made.success);
  EXPECT_EQ(made.message, "Custom connector 'Weather' created");
  // The connector's name is "custom_" followed by its ID, while the file is custom/<id>.json.
  EXPECT_EQ(made.connector->name(), "custom_weather");
  EXPECT_EQ(mode_of(store_->dir() / "custom" / "weather.json"), 0600u);
  // Refused although base_url differs, so the ID alone decides whether a definition already
  // exists.
  auto again = custom.create_custom_connector({.connector_id = "weather", .base_url = "https://other.example"});
  EXPECT_EQ(again.message, "A custom connector with ID 'weather' already exists");

  // A definition that cannot be read (here a link in a loop) is left out; the others load.
  std::filesystem::create_symlink("loop.json", store_->dir() / "custom" / "loop.json");
  // loop.json is a symlink to itself, so reading it fails. load_all skips it and still returns the
  // one readable definition.
  ASSERT_EQ(custom.load_all().size(), 1u);
  // Once weather is deleted nothing loads, since loop.json is still skipped, and the same ID can
  // be created again.
  custom.delete_custom_connector("weather");
  EXPECT_TRUE(custom.load_all().empty());
  EXPECT_TRUE(custom.create_custom_connector({.connector_id = "weather", .base_url = "https://w.example"}).success);
}

TEST_F(Connectors, CustomConnectorsAuthenticateTestAndSendAsDefined) {
  // The echo lets the results show which credentials reached the service. /api/missing answers 404
  // so a failed send can be checked too.
  StandInServer api([](const StandInServer::Request& r) {
    // Echoes what it got, secrets included, as careless services do.
    json::object echo{{"method", std::string(r.method_string())}, {"target", std::string(r.target())},
                      {"authorization", std::string(r["Authorization"])}, {"key", std::string(r["X-Weather-Key"])}};
    return StandInServer::json(r.target() == "/api/missing" ? 404 : 200, json::serialize(echo));
  });
  DefaultCustomConnectorManager custom(store_, pool_);
  struct Case {
    std::string auth_type;
    json::object credentials;
    std::string header, value;
  };
  // Four setups: an API key in the default X-API-Key header, an API key under a header named in
  // the credentials, a bearer token, and basic auth, whose expected value is "Basic " plus the
  // base64 of "username:password".
  const std::vector<Case> cases = {
      {"api_key", {{"api_key", "K-SECRET"}}, "X-API-Key", "K-SECRET"},
      {"api_key", {{"api_key", "K-SECRET"}, {"header", "X-Weather-Key"}}, "X-Weather-Key", "K-SECRET"},
      {"bearer", {{"token", "T-SECRET"}}, "Authorization", "Bearer T-SECRET"},
      {"basic", {{"username", "ann"}, {"password", "P-SECRET"}}, "Authorization", "Basic " + base64("ann:P-SECRET")},
  };
  // n numbers the IDs api0 to api3 in case order. The sends further down pick connectors out of
  // load_all by these IDs.
  int n = 0;
  for (const auto& [auth_type, credentials, header, value] : cases) {
    const std::string id = "api" + std::to_string(n++);
    auto made = custom.create_custom_connector({.connector_id = id, .base_url = api.url() + "/api", .auth_type = auth_type,
                                                .credentials = credentials,
                                                .default_headers = json::object{{"Accept", "application/json"}}});
    ASSERT_TRUE(made.success) << made.message;
    auto test = run(made.connector->test_connection());
    // The test result has exactly three keys, success, status_code and latency_ms, and no response
    // body.
    EXPECT_EQ(test.size(), 3u);
    EXPECT_TRUE(test.at("success").as_bool());
    EXPECT_EQ(test.at("status_code").as_int64(), 200);
    EXPECT_GE(test.at("latency_ms").as_int64(), 0);
    // The last request received is the one test_connection just made, so its headers show how the
    // auth and the default Accept header were applied.
    auto seen = api.requests().back();
    EXPECT_EQ(std::string(seen[header]), value) << auth_type;
    EXPECT_EQ(std::string(seen["Accept"]), "application/json");
    EXPECT_EQ(json::serialize(made.connector->status()).find("SECRET"), std::string::npos);
  }

  auto connector = custom.load_all().front();  // api0: the API key in X-API-Key
  // method "put" becomes PUT, and path is appended to the base URL's "/api" to give
  // "/api/v1/notify". The other key, city, is merged into the body beside text.
  auto sent = run(connector->send_message("hi", json::object{{"method", "put"}, {"path", "/v1/notify"}, {"city", "Oslo"}}));
  auto request = api.requests().back();
  EXPECT_EQ(request.method(), boost::beast::http::verb::put);
  EXPECT_EQ(std::string(request.target()), "/api/v1/notify");
  EXPECT_EQ(json::serialize(body_of(request)), R"({"text":"hi","city":"Oslo"})");
  EXPECT_EQ(json::serialize(*sent), R"({"success":true,"status_code":200,"response":{"method":"PUT","target":"/api/v1/notify",)"
                                    R"("authorization":"","key":""}})");
  // "missing" has no leading slash and still becomes "/api/missing". The 404 gives success false
  // with status_code kept, and the method defaults to POST.
  auto missing = run(connector->send_message("hi", json::object{{"path", "missing"}}));
  EXPECT_FALSE(missing->at("success").as_bool());
  EXPECT_EQ(missing->at("status_code").as_int64(), 404);
  EXPECT_EQ(api.requests().back().method(), boost::beast::http::verb::post);

  // What the service echoes of a secret never comes back out.
  auto keyed = custom.load_all()[1];  // api1: the API key in X-Weather-Key, which the service echoes
  auto echoed = run(keyed->send_message("hi", {}));
  EXPECT_EQ(json::serialize(*echoed).find("K-SECRET"), std::string::npos);
  EXPECT_NE(json::serialize(*echoed).find(R"("key":"****")"), std::string::npos);
}

TEST_F(Connectors, CustomConnectorsKeepTheirCredentialsAtHomeAndReportLargeAnswersAsSent) {
  // Holds a number too large for a double, an integer too wide for 64 bits, and a string that only
  // looks like a number.
  static constexpr const char* kNumbers = R"({"huge":1e999999,"wide":-123456789012345678901234567890123456789,"x":"9e999"})";
  // A second server on its own port, so a Location pointing here is another origin.
  StandInServer elsewhere([](const StandInServer::Request&) { return StandInServer::json(200, R"({"ok":true})"); });
  StandInServer api([&](const StandInServer::Request& r) {
    // substr(11, 3) takes the three digits after the 11-character prefix "/api/moved-", so
    // "/api/moved-307" answers 307 with Location set to elsewhere's "/landed".
    if (r.target().starts_with("/api/moved-")) {  // "/api/moved-<status>"
      auto answer = StandInServer::text(std::stoi(std::string(r.target().substr(11, 3))), "");
      answer.set("Location", elsewhere.url() + "/landed");
      return answer;
    }
    if (r.target() == "/api/numbers") return StandInServer::json(200, kNumbers);
    // Any other target answers 4 * 1024 * 1024 bytes of text, far more than the 64 KiB the
    // connector keeps.
    return StandInServer::text(200, std::string(4 * 1024 * 1024, 'x'));  // 4 MB
  });
  DefaultCustomConnectorManager custom(store_, pool_);
  auto made = custom.create_custom_connector({.connector_id = "keyed", .base_url = api.url() + "/api",
                                              .auth_type = "api_key", .credentials = json::object{{"api_key", "K-SECRET"}},
                                              .default_headers = json::object{{"X-Tenant", "T-SECRET"}}});
  ASSERT_TRUE(made.success) << made.message;

  // A redirect to another service that would resend the message there: refused, nothing sent.
  auto kept = run(made.connector->send_message("hi", json::object{{"path", "moved-307"}}));
  EXPECT_FALSE(kept->at("success").as_bool());
  EXPECT_NE(kept->at("error").as_string().find("redirects to another origin"), std::string::npos) << *kept;
  EXPECT_TRUE(elsewhere.requests().empty());
  // One that goes on as a GET: followed, without the key or the configured header.
  auto moved = run(made.connector->send_message("hi", json::object{{"path", "moved-303"}}));
  EXPECT_TRUE(moved->at("success").as_bool());
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(std::string(elsewhere.requests().back()["X-API-Key"]), "");
  EXPECT_EQ(std::string(elsewhere.requests().back()["X-Tenant"]), "");
  EXPECT_EQ(std::string(api.requests().back()["X-API-Key"]), "K-SECRET");

  // The service got the message and answered at length: a success with the answer cut short.
  auto sent = run(made.connector->send_message("hi", {}));
  EXPECT_TRUE(sent->at("success").as_bool());
  EXPECT_EQ(sent->at("status_code").as_int64(), 200);
  EXPECT_TRUE(sent->at("truncated").as_bool());
  EXPECT_EQ(sent->at("response").as_string().size(), 64u * 1024);
  // test_connection reaches the same large answer and still reports success.
  auto test = run(made.connector->test_connection());
  EXPECT_TRUE(test.at("success").as_bool());

  // Numbers that would not read back as written: the answer is the text the service sent.
  auto numbers = run(made.connector->send_message("hi", json::object{{"path", "numbers"}}));
  EXPECT_EQ(numbers->at("response"), kNumbers) << *numbers;
}

TEST_F(Connectors, ASaveThatFailsOnDiskChangesNothingInMemory) {
  auto telegram = std::make_shared<TelegramConnector>(store_, pool_);
  telegram->save_config(json::object{{"bot_token", "1:SECRET"}, {"chat_id", "42"}});
  DefaultCustomConnectorManager custom(store_, pool_);
  auto made = custom.create_custom_connector(
      {.connector_id = "w", .base_url = "https://w.example", .auth_type = "bearer", .credentials = json::object{{"token", "T"}}});
  ASSERT_TRUE(made.success);
  auto& weather = *made.connector;

  // A folder where each file goes: the atomic replace cannot rename over it, even as root.
  for (const char* key : {"telegram", "custom/w"}) {
    // telegram.json and custom/w.json are each replaced by an empty directory of the same name, so
    // every later write of either file fails.
    std::filesystem::remove(store_->dir() / (std::string(key) + ".json"));
    std::filesystem::create_directory(store_->dir() / (std::string(key) + ".json"));
  }
  // Holds a reference to the connector. Each change must throw std::system_error, after which
  // status, configuration and auto_start must all be unchanged.
  struct Case {
    std::string what;
    Connector& connector;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"telegram settings", *telegram, [&] { telegram->save_config(json::object{{"chat_id", "77"}, {"bot_token", "2:NEW"}}); }},
      {"telegram auto-start", *telegram, [&] { telegram->set_auto_start(true); }},
      {"telegram clear", *telegram, [&] { telegram->clear_config(); }},
      {"custom settings", weather, [&] { weather.save_config(json::object{{"base_url", "https://other.example"}}); }},
      {"custom auto-start", weather, [&] { weather.set_auto_start(true); }},
      {"custom clear", weather, [&] { weather.clear_config(); }},
  };
  for (const auto& [what, connector, change] : cases) {
    // The status snapshot is taken per case. All six cases share two connectors, so this also
    // checks that an earlier failed change left nothing behind.
    const json::object before = connector.status();
    EXPECT_THROW(change(), std::system_error) << what;
    EXPECT_EQ(json::serialize(connector.status()), json::serialize(before)) << what;
    EXPECT_TRUE(connector.is_configured()) << what;
    EXPECT_FALSE(connector.auto_start()) << what;
  }
  // The failed settings save did not take the new token 2:NEW, even in memory.
  EXPECT_EQ(telegram->setting("bot_token"), "1:SECRET");
}

TEST_F(Connectors, SettingsTooLargeToKeepAreRefusedAndNothingChanges) {
  DiscordConnector discord(store_, pool_);
  discord.save_config(json::object{{"bot_token", "DISCORD.SECRET"}, {"channel_id", "555"}});
  // The file is compared byte for byte afterwards, so a refused save must not rewrite it at all.
  const std::string file_before = ostrel::testing::contents_of(store_->dir() / "discord.json");
  const json::object before = discord.status();
  DefaultCustomConnectorManager custom(store_, pool_);
  auto made = custom.create_custom_connector({.connector_id = "w", .base_url = "https://w.example"});
  ASSERT_TRUE(made.success);
  const json::object custom_before = made.connector->status();

  struct Case {
    std::string what;
    std::function<void()> change;
    std::string limit;
  };
  // kMaxSettingBytes + 1 yields 16385 in the message, a limit of 16 KiB. 5u << 20 is a 5 MiB
  // token, above the 4 MiB a custom definition may hold.
  const std::vector<Case> cases = {
      // A token of megabytes is no token; a custom definition is held to what its file may hold.
      {"a long token", [&] { discord.save_config(json::object{{"bot_token", std::string(kMaxSettingBytes + 1, 't')}}); },
       "discord bot_token is too large to store: 16385 bytes, at most 16 KiB"},
      {"large credentials",
       [&] { made.connector->save_config(json::object{{"credentials", {{"token", std::string(5u << 20, 't')}}}}); },
       "at most 4 MiB"},
  };
  for (const auto& [what, change, limit] : cases) {
    try {
      change();
      ADD_FAILURE() << what << " was stored";
    } catch (const base::TooLargeToStore& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with(limit)) << what << ": " << e.what();
    }
  }
  // The file, status, stored token and custom status all match the values captured before the
  // refusals.
  EXPECT_EQ(ostrel::testing::contents_of(store_->dir() / "discord.json"), file_before);
  EXPECT_EQ(json::serialize(discord.status()), json::serialize(before));
  EXPECT_EQ(discord.setting("bot_token"), "DISCORD.SECRET");
  EXPECT_EQ(json::serialize(made.connector->status()), json::serialize(custom_before));
}

TEST_F(Connectors, AnUnreachableOrFloodingServiceIsAFailedTestNotAnError) {
  std::string gone;
  { StandInServer closed([](const StandInServer::Request&) { return StandInServer::json(200, "{}"); }); gone = closed.url(); }
  // gone is the URL of a server already destroyed at the end of its block, so connecting there
  // fails.
  auto telegram = std::make_shared<TelegramConnector>(store_, pool_);
  on_loop([&] { telegram->save_config(json::object{{"bot_token", "1:SECRET"}, {"chat_id", "1"}, {"api_base_url", gone}}); });
  auto test = run(telegram->test_connection());
  EXPECT_FALSE(test.at("success").as_bool());
  // The error must start with "Telegram could not be reached" (find returns 0), and the failed
  // test leaves status reporting not connected.
  EXPECT_EQ(test.at("error").as_string().find("Telegram could not be reached"), 0u);
  EXPECT_FALSE(telegram->status().at("connected").as_bool());

  // An answer larger than a Bot API reply can be is not read to its end.
  StandInServer flood([](const StandInServer::Request&) { return StandInServer::json(200, std::string(3 << 20, ' ')); });
  // Only api_base_url is given, so the token and chat_id stay stored. The flood answers 3 << 20
  // bytes (3 MiB) of spaces.
  on_loop([&] { telegram->save_config(json::object{{"api_base_url", flood.url()}}); });
  test = run(telegram->test_connection());
  EXPECT_NE(test.at("error").as_string().find("larger than allowed"), std::string::npos) << test;

  DefaultCustomConnectorManager custom(store_, pool_);
  // For a custom connector an unreachable service gives success false and a null status_code,
  // because no HTTP answer arrived.
  auto made = custom.create_custom_connector({.connector_id = "gone", .base_url = gone});
  auto custom_test = run(made.connector->test_connection());
  EXPECT_FALSE(custom_test.at("success").as_bool());
  EXPECT_TRUE(custom_test.at("status_code").is_null());
}

}  // namespace
}  // namespace ostrel::connectors::testing
