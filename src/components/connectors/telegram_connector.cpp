/*
 * Builds the Telegram connector's Bot API calls. post() sends each method as a JSON POST to the
 * base address, then "/bot", the token and the method name; call() hands the reply to result_of(),
 * which returns its "result" or throws a ConnectorError. test_connection() and send_message() turn
 * that error into a failure object, while get_updates() lets it propagate to the bridge. When a
 * getUpdates page cannot be parsed whole, updates_one_by_one() salvages each update on its own. An
 * unreadable update is kept as its bare update_id, so the bridge can still move its offset past
 * it.
 */
#include "components/connectors/telegram_connector.hpp"

#include "components/connectors/connector_support.hpp"
#include "components/connectors/json_items.hpp"
#include "base/json_text.hpp"

#include <spdlog/spdlog.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace ostrel::connectors {

using namespace std::chrono_literals;

// bot_token is secret and required, and chat_id is required. api_base_url is optional and defaults
// to the public Bot API host.
TelegramConnector::TelegramConnector(std::shared_ptr<const ConnectorStore> store, base::WorkerPool& pool)
    : StoredConnector({"telegram", "Telegram", "Chat with Ostrel through a Telegram bot.",
                       {{"bot_token", true, true, ""},
                        {"chat_id", false, true, ""},
                        {"api_base_url", false, false, "https://api.telegram.org"}}},
                      std::move(store), pool) {}

// Splits on commas and spaces and drops the empty pieces, keeping the order, so "12, -34" gives
// "12", "" and "-34", then ["12", "-34"]. send_message() uses the first entry as the default
// destination.
std::vector<std::string> TelegramConnector::allowed_chats() const {
  std::vector<std::string> parts, chats;
  const std::string list = setting("chat_id");
  boost::algorithm::split(parts, list, [](char c) { return c == ',' || c == ' '; });
  for (auto& p : parts)
    if (!p.empty()) chats.push_back(p);
  return chats;
}

std::string TelegramConnector::method_url(const std::string& method) const {
  return base_url() + "/bot" + setting("bot_token") + "/" + method;
}

awaitable<net::HttpResponse> TelegramConnector::post(const std::string& method, json::object body,
                                                     std::chrono::milliseconds timeout,
                                                     std::shared_ptr<const std::atomic<bool>> cancel) {
  // Checked first, so an empty token raises a clear error rather than sending a request to
  // ".../bot/<method>".
  if (setting("bot_token").empty()) throw ConnectorError("Telegram has no bot token");
  net::HttpRequest request{.method = "POST", .url = method_url(method), .body = base::to_json(body),
                           .timeout = timeout, .cancel = std::move(cancel)};
  request.headers.emplace_back("Content-Type", "application/json");
  co_return co_await fetch(std::move(request));
}

json::value TelegramConnector::result_of(const std::string& method, const net::HttpResponse& response) const {
  // A body that is not a JSON object is reported with its HTTP status alone.
  auto answer = parse_object(response.body);
  if (!answer) throw ConnectorError("Telegram answered " + std::to_string(response.status) + " without a Bot API reply");
  const auto* ok = answer->if_contains("ok");
  // Only a boolean true counts as success; a missing, false or non-boolean "ok" is a refusal. The
  // API's description is preferred over the status number, and the text is redacted because it
  // leaves as an exception message.
  if (!ok || !ok->is_bool() || !ok->get_bool()) {
    const auto* description = answer->if_contains("description");
    throw ConnectorError(redact_secrets("Telegram refused " + method + ": " +
                                       (description && description->is_string() ? std::string(description->get_string())
                                                                                 : std::to_string(response.status))));
  }
  // A reply without "result" gives null, so callers check the kind of value before using it.
  const auto* result = answer->if_contains("result");
  return result ? *result : json::value(nullptr);
}

awaitable<json::value> TelegramConnector::call(const std::string& method, json::object body,
                                               std::chrono::milliseconds timeout,
                                               std::shared_ptr<const std::atomic<bool>> cancel) {
  net::HttpResponse response = co_await post(method, std::move(body), timeout, std::move(cancel));
  co_return result_of(method, response);
}

// A ConnectorError becomes a failure, and tested() records either outcome. Of the bot's fields,
// only id, username and first_name are copied.
awaitable<json::object> TelegramConnector::test_connection() {
  try {
    json::value me = co_await call("getMe", {}, 10s);
    json::object bot;
    if (me.is_object())
      for (const char* key : {"id", "username", "first_name"})
        if (auto* v = me.get_object().if_contains(key)) bot[key] = *v;
    co_return tested(json::object{{"success", true}, {"bot", std::move(bot)}});
  } catch (const ConnectorError& e) {
    co_return tested(failure(e.what()));
  }
}

// Passes no cancel flag, so any error from this form is always noted as the last error.
awaitable<std::optional<json::object>> TelegramConnector::send_message(std::string text, json::object params) {
  co_return co_await send_message(std::move(text), std::move(params), nullptr);
}

awaitable<std::optional<json::object>> TelegramConnector::send_message(std::string text, json::object params,
                                                                       std::shared_ptr<const std::atomic<bool>> cancel) {
  json::object body = std::move(params);
  // A chat_id given in params is used as it stands; only when it is absent does the first allowed
  // chat apply, and an empty list fails without a request.
  if (!body.contains("chat_id")) {
    auto chats = allowed_chats();
    if (chats.empty()) co_return failure("Telegram has no chat to send to: set chat_id");
    body["chat_id"] = chats.front();
  }
  // Set after the params are copied, so it replaces any "text" they carried.
  body["text"] = std::move(text);
  try {
    json::value sent = co_await call("sendMessage", std::move(body), 10s, cancel);
    json::object result{{"success", true}};
    if (sent.is_object())
      if (auto* id = sent.get_object().if_contains("message_id")) result["message_id"] = *id;
    co_return result;
  } catch (const ConnectorError& e) {
    // An error while the cancel flag is set comes from abandoning the send, so it is not recorded.
    // The returned text is redacted either way.
    if (!cancel || !cancel->load()) note_error(e.what());
    co_return failure(redact_secrets(e.what()));
  }
}

awaitable<json::array> TelegramConnector::get_updates(std::int64_t offset, std::chrono::seconds wait,
                                                      std::shared_ptr<const std::atomic<bool>> cancel) {
  // allowed_updates limits the server to message updates. The HTTP timeout is the wait plus 10 s,
  // so a 30 s long poll may take up to 40 s before the client gives up.
  json::object body{{"offset", offset}, {"timeout", wait.count()}, {"allowed_updates", json::array{"message"}}};
  net::HttpResponse response = co_await post("getUpdates", std::move(body), wait + 10s, std::move(cancel));
  // A page that cannot be read whole is read update by update, so one bad update does not hide
  // the others (nor keep them from being acknowledged).
  if (parse_object(response.body)) {
    json::value updates = result_of("getUpdates", response);
    if (!updates.is_array()) throw ConnectorError("Telegram answered getUpdates without a list");
    co_return std::move(updates.get_array());
  }
  // This path is reached only when the whole page did not parse as one object.
  auto updates = updates_one_by_one(response.body);
  if (!updates) throw ConnectorError("Telegram answered " + std::to_string(response.status) + " without a Bot API reply");
  co_return std::move(*updates);
}

// Accepts the page only when its raw "ok" text is exactly "true" and "result" is a list. Each raw
// item is then parsed alone: readable items are kept whole, and unreadable ones become
// {"update_id": id}.
std::optional<json::array> TelegramConnector::updates_one_by_one(std::string_view page) {
  const auto ok = member_text(page, "ok");
  const auto result = member_text(page, "result");
  if (!ok || *ok != "true" || !result) return std::nullopt;
  const auto items = top_level_items(*result);
  if (!items || result->front() != '[') return std::nullopt;
  json::array updates;
  for (const auto item : *items) {
    boost::system::error_code ec;
    json::value update = base::parse_json(item, ec);
    if (!ec) {
      updates.push_back(std::move(update));
      continue;
    }
    // Only its id is kept, so that the update is acknowledged without being answered.
    const std::string why = ec.message();
    json::value id = nullptr;
    // When no update_id text is found, ec still carries the item's error, so the id stays null. A
    // null id cannot be acknowledged by the bridge, which skips it.
    if (const auto id_text = member_text(item, "update_id")) id = base::parse_json(*id_text, ec);
    if (ec) id = nullptr;
    spdlog::warn("telegram: skipped update {}, which cannot be read: {}", base::to_json(id), why);
    updates.push_back(json::object{{"update_id", std::move(id)}});
  }
  return updates;
}

}  // namespace ostrel::connectors
