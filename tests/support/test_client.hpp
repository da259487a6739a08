/*
 * Lets tests call a router without a network. request builds an HTTP/1.1 request, runs
 * router.dispatch to completion on a private io_context, then checks the answer. check_answer
 * matches the route again and checks any JSON 200 answer against the schema that the OpenAPI
 * document, built once from the same router, lists for that route. Each mismatch adds a test
 * failure instead of throwing. get, del, post, put and patch are shorthands that serialise a JSON
 * body.
 */
#pragma once
// Runs requests through a router in-process: method, target and JSON body in;
// status, headers and JSON out. Every successful JSON answer is checked against the answer
// schema the API document publishes for its route; one that does not fit fails the test.
#include "base/json_text.hpp"
#include "http/openapi.hpp"
#include "http/router.hpp"
#include "support/schema_check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

struct TestResponse {
  http::Response raw;
  unsigned status() const { return raw.status; }
  // Parses the body again on each call and throws when the body is not JSON.
  boost::json::value json() const { return boost::json::parse(raw.body); }
  const std::string* header(std::string_view name) const { return raw.header(name); }
};

class TestClient {
 public:
  explicit TestClient(const http::Router& router) : router_(router) {}

  TestResponse request(http::Verb method, std::string target, std::optional<std::string> body = std::nullopt) {
    // The body and its JSON content type are set only when a body is given, and prepare_payload
    // then sets the length header to match.
    http::Request req{method, target, 11};
    req.set(boost::beast::http::field::host, "127.0.0.1");
    if (body) {
      req.set(boost::beast::http::field::content_type, "application/json");
      req.body() = *body;
      req.prepare_payload();
    }
    boost::asio::io_context io;
    // A fresh io_context is used for each request. run returns once the coroutine finishes, so the
    // future is ready, and get rethrows any exception from dispatch.
    auto future = boost::asio::co_spawn(io, router_.dispatch(req), boost::asio::use_future);
    io.run();
    TestResponse response{future.get()};
    check_answer(method, target, response);
    return response;
  }
  TestResponse get(std::string target) { return request(http::Verb::get, std::move(target)); }
  TestResponse del(std::string target) { return request(http::Verb::delete_, std::move(target)); }
  TestResponse post(std::string target, const boost::json::value& body = boost::json::object{}) {
    return request(http::Verb::post, std::move(target), base::to_json(body));
  }
  TestResponse put(std::string target, const boost::json::value& body) {
    return request(http::Verb::put, std::move(target), base::to_json(body));
  }
  TestResponse patch(std::string target, const boost::json::value& body) {
    return request(http::Verb::patch, std::move(target), base::to_json(body));
  }

 private:
  // The published schema of the route's 200 answer, when the answer is JSON.
  void check_answer(http::Verb method, const std::string& target, const TestResponse& response) {
    // Only 200 answers with a JSON body are checked. File answers, other statuses and HEAD
    // requests are skipped.
    if (response.status() != 200 || response.raw.file || response.raw.content_type != "application/json") return;
    if (method == http::Verb::head) return;
    // The query string is cut off because routes are matched on the path alone, so "/items?x=1" is
    // looked up as "/items".
    const std::string path = target.substr(0, target.find('?'));
    const http::Match match = router_.match(method, path);
    if (!match.route) return;
    // The document is built on the first check and reused for later requests through this client.
    if (!document_) document_ = http::openapi_document(router_, "test", "0");
    std::string documented = match.route->path;
    // Removes ":path" from a "{name:path}" segment to match the document's key, so
    // "/files/{rest:path}" becomes "/files/{rest}".
    if (auto p = documented.find(":path}"); p != std::string::npos) documented.erase(p, 5);
    std::string verb(boost::beast::http::to_string(method));
    // The document keys its operations by lower-case verb, such as "get".
    for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // at throws when the document lacks this path, verb, 200 answer or content entry.
    const auto* schema = document_->at("paths").at(documented).at(verb).at("responses").at("200").at("content")
                             .as_object().if_contains("application/json");
    if (!schema) {
      ADD_FAILURE() << verb << " " << path << " answered JSON, but the document does not describe a JSON answer";
      return;
    }
    // Any depth: a stored file the gateway serves as it is may nest deeper than the parser's default.
    boost::json::parse_options options;
    options.max_depth = 1 << 20;
    boost::system::error_code ec;
    const boost::json::value answer = boost::json::parse(response.raw.body, ec, {}, options);
    if (ec) {
      ADD_FAILURE() << verb << " " << path << " answered text that is not JSON: " << ec.message();
      return;
    }
    // Each schema error becomes its own failure and shows at most the first 2000 characters of the
    // body.
    for (const auto& error : SchemaCheck(*document_).errors(answer, schema->at("schema")))
      ADD_FAILURE() << verb << " " << path << ": the answer does not fit its published schema: " << error
                    << "\n  answer: " << response.raw.body.substr(0, 2000);
  }

  const http::Router& router_;
  std::optional<boost::json::value> document_;
};

}  // namespace ostrel::testing
