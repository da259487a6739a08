/*
 * Talks to Discord's REST API with the stored bot token. Each call goes through api(), which signs
 * the request, turns a 429 into RateLimited with the wait Discord asks for, and turns any other
 * non-2xx answer into a ConnectorError. On top of it, the bridge reads the bot's id and the
 * channel's newer messages, and answers are posted to the configured channel or to a channel
 * passed in params. A Cancel flag can travel with a request, so a stopped bridge can abandon it.
 */
#include "components/connectors/discord_connector.hpp"

#include "components/connectors/connector_support.hpp"
#include "base/json_text.hpp"

#include <cmath>

namespace ostrel::connectors {

using namespace std::chrono_literals;

DiscordConnector::DiscordConnector(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool)
    : StoredConnector({"discord", "Discord", "Chat with Ostrel in a Discord channel through a bot.",
                       {{"bot_token", true, true, ""},
                        {"channel_id", false, true, ""},
                        {"api_base_url", false, false, "https://discord.com/api/v10"}}},
                      std::move(store), pool) {}

awaitable<json::value> DiscordConnector::api(std::string method, std::string path, std::optional<json::object> body,
                                             Cancel cancel) {
  // Checked before building the request, so a missing token fails without any network call.
  if (setting("bot_token").empty()) throw ConnectorError("Discord has no bot token");
  net::HttpRequest request{.method = std::move(method),
                           .url = base_url() + path,
                           .headers = {{"Authorization", "Bot " + setting("bot_token")},
                                       {"User-Agent", "DiscordBot (https://github.com/Quillmark/ostrel, 1)"}},
                           .timeout = 10s,
                           .cancel = std::move(cancel)};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // The body is sent only for calls that pass one; the GET calls here send none.
    request.body = base::to_json(*body);
  }
  net::HttpResponse response = co_await fetch(std::move(request));
  auto answer = parse_object(response.body);
  // The wait comes from retry_after in seconds, defaulting to 1 s when absent or not a number; for
  // example 0.3305 becomes ceil(330.5) = 331 ms.
  if (response.status == 429) {
    double seconds = 1;
    if (answer)
      if (auto* r = answer->if_contains("retry_after"); r && r->is_number()) seconds = r->to_number<double>();
    throw RateLimited("Discord asks to slow down", std::chrono::milliseconds(static_cast<long>(std::ceil(seconds * 1000))));
  }
  // The reason is the status, plus Discord's message when the body reads as an object with one;
  // secrets are redacted before the text leaves.
  if (response.status < 200 || response.status >= 300) {
    std::string why = std::to_string(response.status);
    if (answer)
      if (auto* m = answer->if_contains("message"); m && m->is_string()) why += " " + std::string(m->get_string());
    throw ConnectorError(redact_secrets("Discord refused the request: " + why));
  }
  boost::system::error_code ec;
  // Parsed as any JSON value rather than an object, because the message list comes back as an
  // array.
  json::value parsed = base::parse_json(response.body, ec);
  if (ec) throw ConnectorError("Discord answered something that is not JSON");
  co_return parsed;
}

awaitable<json::object> DiscordConnector::test_connection() {
  try {
    json::value me = co_await api("GET", "/users/@me", std::nullopt);
    json::object bot;
    if (me.is_object())
      for (const char* key : {"id", "username"})
        if (auto* v = me.get_object().if_contains(key)) bot[key] = *v;
    co_return tested(json::object{{"success", true}, {"bot", std::move(bot)}});
  } catch (const ConnectorError& e) {
    co_return tested(failure(e.what()));
  }
}

awaitable<std::optional<json::object>> DiscordConnector::send_message(std::string text, json::object params) {
  // Delegates with no cancel flag, so a failure here is always recorded as the connector's last
  // error.
  co_return co_await send_message(std::move(text), std::move(params), nullptr);
}

awaitable<std::optional<json::object>> DiscordConnector::send_message(std::string text, json::object params,
                                                                      Cancel cancel) {
  std::string channel = setting("channel_id");
  // A channel_id passed in params overrides the configured one for this send only.
  if (auto* c = params.if_contains("channel_id")) channel = text_of(*c);
  // Reported as a failure result rather than thrown, like the other send errors.
  if (channel.empty()) co_return failure("Discord has no channel to send to: set channel_id");
  json::object body{{"content", std::move(text)}};
  if (auto* reply_to = params.if_contains("reply_to"))
    body["message_reference"] = json::object{{"message_id", text_of(*reply_to)}, {"fail_if_not_exists", false}};
  try {
    json::value sent =
        co_await api("POST", "/channels/" + net::url_encode(channel) + "/messages", std::move(body), cancel);
    json::object result{{"success", true}};
    if (sent.is_object())
      if (auto* id = sent.get_object().if_contains("id")) result["message_id"] = *id;
    co_return result;
  } catch (const ConnectorError& e) {
    // A request that failed after its cancel flag was set is not recorded as an error; it is still
    // returned as a failure.
    if (!cancel || !cancel->load()) note_error(e.what());
    co_return failure(e.what());
  }
}

awaitable<std::string> DiscordConnector::bot_user_id(Cancel cancel) {
  json::value me = co_await api("GET", "/users/@me", std::nullopt, std::move(cancel));
  if (!me.is_object() || !me.get_object().contains("id")) throw ConnectorError("Discord did not say who the bot is");
  co_return text_of(me.get_object().at("id"));
}

awaitable<json::array> DiscordConnector::channel_messages(std::optional<std::string> after, int limit, Cancel cancel) {
  std::string path = "/channels/" + net::url_encode(setting("channel_id")) + "/messages?limit=" + std::to_string(limit);
  // Without after, Discord returns the most recent messages, up to limit; the bridge uses limit 1
  // to find where to start.
  if (after) path += "&after=" + net::url_encode(*after);
  json::value messages = co_await api("GET", path, std::nullopt, std::move(cancel));
  // Anything but an array, such as an error object that came back with a 2xx status, is treated as
  // a failure.
  if (!messages.is_array()) throw ConnectorError("Discord answered the channel's messages without a list");
  co_return std::move(messages.get_array());
}

}  // namespace ostrel::connectors
