#pragma once
// Ordered routes with path templates, typed path and query parameters, at most one JSON body,
// and a declared result kind. Dispatch validates everything before the handler runs.
#include "http/answer_arena.hpp"
#include "http/response.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::base {
class WorkerPool;
}

namespace ostrel::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Verb = boost::beast::http::verb;

enum class ParamIn { path, query };
enum class ParamType { text, integer };

// One declared path or query parameter. A query parameter with neither a default nor
// `required` is optional: left out, it is absent.
struct ParamSpec {
  std::string name;
  ParamIn in = ParamIn::query;
  ParamType type = ParamType::text;
  bool required = false;
  std::optional<boost::json::value> default_value;
};

ParamSpec query_text(std::string name);                       // optional text
ParamSpec query_text_required(std::string name);              // required text
ParamSpec query_integer(std::string name, std::int64_t fallback);
ParamSpec path_integer(std::string name);                     // a path segment that must be an integer

// Body sizes a route takes. Settings, plans, titles and messages are small: a body beyond the
// small limit is refused (413) before it is read, so a huge one never holds the loop while it is
// parsed nor fills the stores. A file's content or a skill package may be large.
inline constexpr std::uint64_t kSmallBodyLimit = 1u << 20;
inline constexpr std::uint64_t kLargeBodyLimit = 64u << 20;
// Bodies from this size on are parsed and read on the worker pool (see Router::parse_bodies_on).
inline constexpr std::size_t kParseOffLoopFrom = 64u << 10;

// The declared body: a record read field by field, or a free JSON object.
struct BodySpec {
  using Reader = std::function<std::variant<std::any, boost::json::array>(const boost::json::value&)>;
  std::string record_name;  // empty for a free JSON object
  Reader read;              // record or the list of failing fields (422 details)
  std::function<boost::json::object()> schema;
  std::uint64_t max_bytes = kSmallBodyLimit;  // a larger body is refused with 413
};
BodySpec free_object_body();
// The same body, taking up to kLargeBodyLimit.
BodySpec large_body(BodySpec body);

// An error answer a route can give, {"detail": example}, as the API document shows it.
struct ErrorAnswer {
  int status;
  std::string example;
};

// What a handler declares it returns; the router holds every answer to it.
enum class Returns { mapping, text_mapping, mapping_list, mapping_or_null, file, own_response };

class Call;
// Builds the JSON Schema of a route's successful answer. Kept as a function and called only when
// the API document is written (or a test checks an answer), so the schemas cost nothing at start.
using AnswerSchema = boost::json::object (*)();
// A mapping answer written as JSON text already: for an answer put together from parts a service
// keeps written, so they are not built and written again for every call.
struct JsonText {
  std::string text;  // one JSON object
};
using Result = std::variant<boost::json::value, Response, JsonText>;
using Handler = std::function<boost::asio::awaitable<Result>(Call&)>;

struct Route {
  Verb method;
  std::string path;  // template: "/plans/{plan_id}", "/files/{file_path:path}"
  std::string name;  // handler name, the route's operationId
  Handler handler;
  Returns result;
  std::vector<ParamSpec> params = {};  // path segments not listed here are text
  std::optional<BodySpec> body = {};
  std::string description = {};
  // The JSON Schema of the successful answer, published in the API document; named records in
  // it ("title") become components. None: only the declared result kind is published.
  AnswerSchema answer_schema = nullptr;
  // Prefix of the router the route was added to ("/workspace"), set by Router::add. The API
  // document uses it to tell apart routes of two routers whose handlers share a name.
  std::string router_prefix = {};
  // Media types of the successful answer; empty: JSON, or application/octet-stream for a file.
  std::vector<std::string> answer_media_types = {};
  // For readers of the API document: the group the route belongs to, what it does in a few
  // words, and the error answers of its own (the router's 401, 413, 422 and 500 are added there).
  std::string tag = {};
  std::string summary = {};
  std::vector<ErrorAnswer> errors = {};
};

// What a route answers on success: its schema and, when it is not JSON, its media types.
struct Answer {
  Answer(AnswerSchema schema, std::vector<std::string> media_types = {})
      : schema(schema), media_types(std::move(media_types)) {}
  AnswerSchema schema;
  std::vector<std::string> media_types;
};

// A request after validation, as a handler sees it.
class Call {
 public:
  Call(const Request& request, std::vector<std::pair<std::string, boost::json::value>> params,
       std::vector<std::pair<std::string, std::string>> path_texts, std::any body)
      : request_(request), params_(std::move(params)), path_texts_(std::move(path_texts)), body_(std::move(body)) {}

  const Request& request() const { return request_; }
  // A text path or query parameter; absent when an optional query parameter was left out.
  std::optional<std::string> text(std::string_view name) const;
  // A path parameter (always present once matched).
  const std::string& path(std::string_view name) const;
  // An integer parameter (declared with a default or required, so always present).
  std::int64_t integer(std::string_view name) const;

  template <class Record>
  const Record& body() const { return std::any_cast<const Record&>(body_); }
  const boost::json::object& json_body() const { return std::any_cast<const boost::json::object&>(body_); }

  // Memory for building this call's answer: an arena made on first use and handed back whole
  // with the call, so an answer of many keys costs one allocation instead of one per key and
  // string. A value built in it must not outlive the call: a service keeps nothing built here
  // (whatever it keeps, it copies into its own storage).
  const boost::json::storage_ptr& storage();

  // Keeps `owner` alive until the call has ended (the state a handler runs with).
  void hold(std::shared_ptr<const void> owner) { held_ = std::move(owner); }

 private:
  const boost::json::value* find(std::string_view name) const;
  const Request& request_;
  std::vector<std::pair<std::string, boost::json::value>> params_;
  std::vector<std::pair<std::string, std::string>> path_texts_;
  std::any body_;
  std::shared_ptr<const void> held_;
  std::unique_ptr<AnswerArena> arena_;
  boost::json::storage_ptr storage_;
};

// Result of matching a method and path against the table.
struct Match {
  const Route* route = nullptr;                                // null: no route for this method
  std::vector<std::pair<std::string, std::string>> path_values;  // decoded path parameters
  std::vector<Verb> allowed;                                     // methods of a known path (405)
  bool takes_body() const { return route != nullptr && route->body.has_value(); }
  // The most body bytes the request may send: its route's limit (a route that takes no body, or
  // no route, reads none worth more than the small limit), never more than `server_limit`.
  std::uint64_t body_limit(std::uint64_t server_limit) const;
};


class Router {
 public:
  Router() = default;
  explicit Router(std::string prefix) : prefix_(std::move(prefix)) {}

  Router& add(Route route);
  // Adds a route together with the description of its successful answer.
  Router& add(Route route, Answer answer);
  // Appends every route of `other`, with `mount_prefix` put before its own prefix.
  Router& include(const Router& other, std::string_view mount_prefix = "");

  const std::vector<Route>& routes() const { return routes_; }
  // Lets `describe` fill in what the API document shows of each route (group, summary, errors).
  void describe_routes(const std::function<void(Route&)>& describe) {
    for (Route& route : routes_) describe(route);
  }
  const std::string& prefix() const { return prefix_; }

  // Finds the route for a method and a raw (still percent-encoded) path without its query.
  Match match(Verb method, std::string_view raw_path) const;
  // Bodies of kParseOffLoopFrom bytes or more are parsed, read into their record (or refused
  // with their 422 details) on `pool`, so a large body never holds the event loop. Unset, every
  // body is read on the caller's thread. The pool must outlive the router's dispatches.
  void parse_bodies_on(base::WorkerPool& pool) { parse_pool_ = &pool; }

  // Validates parameters and body, runs the handler and shapes its result. Never throws.
  boost::asio::awaitable<Response> dispatch(const Request& request) const;
  boost::asio::awaitable<Response> dispatch(const Match& match, const Request& request) const;

 private:
  struct Segment {
    enum class Kind { literal, param, rest } kind;
    std::string text;  // literal text or parameter name
  };
  using Pattern = std::vector<Segment>;
  static Pattern compile(std::string_view path_template);
  static bool match_segments(const Pattern& pattern, std::span<const std::string> parts,
                             std::vector<std::pair<std::string, std::string>>& values);

  std::string prefix_;
  base::WorkerPool* parse_pool_ = nullptr;
  std::vector<Route> routes_;
  std::vector<Pattern> patterns_;  // routes_[i]'s compiled path
};

}  // namespace ostrel::http
