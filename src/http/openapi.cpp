/*
 * Builds an OpenAPI 3.1 document from a router's routes. For each route it writes an operation
 * with a unique id, its tag, parameters taken from the path template and the query parameters, the
 * request body schema, the success answer schema, and the error answers grouped by status with
 * example texts. It adds 422 and 401 answers where they apply. Named records in the body and
 * answer schemas move into components/schemas and are replaced by $ref, next to the shared error
 * schemas and, when a token location is given, a bearer security scheme. openapi_route serves the
 * document at /openapi.json, building its text on the first request and reusing it afterwards.
 */
#include "http/openapi.hpp"

#include "http/answer_schema.hpp"
#include "base/json_text.hpp"
#include "http/request_guard.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::http {
namespace json = boost::json;

namespace {

constexpr std::string_view kBearerScheme = "bearer";

// The error answers every route shares: {"detail": text}, and the 422 list of failing fields,
// each with its location, message, kind and the value that was sent.
json::object error_schemas() {
  // Parsed again on each call; openapi_document calls it once per document.
  return json::parse(R"({
    "ValidationError": {
      "type": "object", "title": "ValidationError", "required": ["loc", "msg", "type", "input"],
      "properties": {
        "loc": {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}},
        "msg": {"type": "string"}, "type": {"type": "string"}, "input": {},
        "ctx": {"type": "object", "description": "the bound or reason the value failed"}
      },
      "additionalProperties": false
    },
    "HTTPValidationError": {
      "type": "object", "title": "HTTPValidationError", "required": ["detail"],
      "properties": {"detail": {"type": "array", "items": {"$ref": "#/components/schemas/ValidationError"}}},
      "additionalProperties": false
    },
    "HTTPError": {
      "type": "object", "title": "HTTPError", "required": ["detail"],
      "properties": {"detail": {"title": "Detail", "type": "string"}},
      "additionalProperties": false
    }
  })").as_object();
}

// What an error status means, as the document's response description.
std::string_view error_meaning(int status) {
  switch (status) {
    case 400: return "The request cannot be carried out as sent";
    case 401: return "The access token is missing or wrong";
    case 403: return "Refused";
    case 404: return "Not found";
    case 409: return "In conflict with the current state";
    case 413: return "The request body is too large";
    case 415: return "The request body is not JSON";
    case 500: return "The gateway failed, or a service it needs is not running";
    case 502: return "An outside service failed";
    case 503: return "A service is unavailable";
    default: return "Error";
  }
}

// The error answers of a route, by status, each with its example texts: the route's own, then
// those the router gives any route (a body too large or not JSON, an unexpected failure).
json::object error_responses(const Route& route) {
  // std::map puts the statuses in ascending order in the answer, while each status keeps its
  // examples in the order they were added.
  std::map<int, std::vector<std::string>> examples;
  for (const ErrorAnswer& error : route.errors) examples[error.status].push_back(error.example);
  if (route.body) {
    // 413 and 415 are listed only for routes that read a body, because only those can give them.
    examples[413].push_back(body_too_large_detail(route.body->max_bytes));
    examples[415].push_back("Content-Type must be application/json");
  }
  examples[500].push_back("Internal Server Error");
  json::object responses;
  for (const auto& [status, texts] : examples) {
    json::object named;
    // Each example is keyed by its own text, so two identical texts for one status become a single
    // example.
    for (const std::string& text : texts) named[text] = {{"value", {{"detail", text}}}};
    responses[std::to_string(status)] = {
        {"description", error_meaning(status)},
        {"content", {{"application/json",
                      {{"schema", {{"$ref", "#/components/schemas/HTTPError"}}}, {"examples", std::move(named)}}}}}};
  }
  return responses;
}

// The answer's own description where the route has one, else the bare declared result kind.
json::object result_schema(const Route& route) {
  // A route's own answer schema takes precedence over the generic schema for its result kind.
  if (route.answer_schema) return route.answer_schema();
  const Returns kind = route.result;
  json::object any_object{{"type", "object"}, {"additionalProperties", true}};
  switch (kind) {
    case Returns::mapping: return any_object;
    case Returns::text_mapping: return {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
    case Returns::mapping_list: return {{"type", "array"}, {"items", any_object}};
    case Returns::mapping_or_null: return {{"anyOf", json::array{any_object, {{"type", "null"}}}}};
    case Returns::file: return {{"type", "string"}, {"format", "binary"}};
    // An empty schema: the handler writes its own answer, so any content is allowed.
    case Returns::own_response: return {};
  }
  return {};
}

// Operation ids, one per route: the handler name where it is unique; where routes of several
// routers share a name, each is prefixed with its router's prefix ("workspace_download_file").
// Any tie left after that is numbered, so the ids stay unique as the document requires.
std::vector<std::string> operation_ids(const std::vector<Route>& routes) {
  std::map<std::string, int> uses;
  for (const Route& route : routes) ++uses[route.name];
  std::vector<std::string> ids;
  for (const Route& route : routes) {
    std::string id = route.name;
    // A prefix is added only when the name occurs more than once and the route has a router
    // prefix.
    if (uses[route.name] > 1 && !route.router_prefix.empty()) {
      std::string prefix;
      for (char c : route.router_prefix)
        if (c != '/' || !prefix.empty()) prefix += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      id = prefix + "_" + id;
    }
    ids.push_back(std::move(id));
  }
  std::map<std::string, int> seen;
  // The first use of an id stays as it is; the second gets "_2", the third "_3".
  for (std::string& id : ids)
    if (int n = ++seen[id]; n > 1) id += "_" + std::to_string(n);
  return ids;
}

// Moves every named record ("title") of an answer schema into `components`, leaving a $ref in
// its place. Two different records may not share a name: the document would describe one of
// them wrongly, so that is a programming error.
void hoist_records(json::value& schema, json::object& components) {
  if (schema.is_array()) {
    for (auto& item : schema.as_array()) hoist_records(item, components);
    return;
  }
  if (!schema.is_object()) return;
  json::object& node = schema.as_object();
  for (auto& [key, value] : node)
    if (key != "enum" && key != "default" && key != "examples") hoist_records(value, components);
  const json::value* title = node.if_contains("title");
  // A node with a title but no "type" stays inline.
  if (!title || !title->is_string() || !node.contains("type")) return;
  const std::string name(title->as_string());
  // The same record appearing again, with identical content, is allowed and simply stored again.
  if (const json::value* known = components.if_contains(name); known && *known != node)
    throw std::logic_error("two different answer records are named " + name);
  components[name] = node;
  schema = json::object{{"$ref", "#/components/schemas/" + name}};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "/files/{file_path:path}" is written "/files/{file_path}" in the document.
std::string document_path(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // For "/files/{file_path:path}", at the ':' six characters match, '}' is written, and i += 5
    // plus the loop's ++i moves past all six.
    if (path.compare(i, 6, ":path}") == 0) {
      out += '}';
      i += 5;
    } else {
      out += path[i];
    }
  }
  return out;
}

// `path` is the document form, so each name between braces is a bare parameter name.
json::array parameters_of(const Route& route, std::string_view path) {
  json::array params;
  // Path parameters, in template order.
  for (std::size_t open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
    std::size_t close = path.find('}', open);
    std::string name(path.substr(open + 1, close - open - 1));
    bool integer = false;
    for (const auto& param : route.params)
      if (param.in == ParamIn::path && param.name == name) integer = param.type == ParamType::integer;
    params.push_back({{"name", name}, {"in", "path"}, {"required", true},
                      {"schema", {{"type", integer ? "integer" : "string"}, {"title", name}}}});
  }
  for (const auto& param : route.params) {
    if (param.in != ParamIn::query) continue;
    json::object schema{{"type", param.type == ParamType::integer ? "integer" : "string"}, {"title", param.name}};
    // A default keeps the plain type and adds "default". An optional parameter without a default
    // becomes "type or null"; the new object is built from the old type before it replaces schema.
    if (param.default_value) schema["default"] = *param.default_value;
    else if (!param.required) schema = {{"anyOf", json::array{{{"type", schema["type"]}}, {{"type", "null"}}}}, {"title", param.name}};
    params.push_back({{"name", param.name}, {"in", "query"}, {"required", param.required}, {"schema", std::move(schema)}});
  }
  return params;
}

}  // namespace

json::object openapi_document(const Router& router, std::string_view title, std::string_view version,
                              const std::optional<std::string>& token_location, std::string_view description) {
  json::object paths;
  json::object schemas = error_schemas();
  json::array tags;
  // ids has one entry per route, in the same order as routes(), so ids[i] belongs to routes()[i].
  const std::vector<std::string> ids = operation_ids(router.routes());
  for (std::size_t i = 0; i < router.routes().size(); ++i) {
    const Route& route = router.routes()[i];
    std::string path = document_path(route.path);
    // The summary falls back to the handler name.
    json::object operation{{"operationId", ids[i]}, {"summary", route.summary.empty() ? route.name : route.summary}};
    if (!route.tag.empty()) {
      operation["tags"] = json::array{json::string(route.tag)};
      json::value group = json::object{{"name", route.tag}};
      // Each tag is listed once at the top of the document, in the order it is first used.
      if (std::find(tags.begin(), tags.end(), group) == tags.end()) tags.push_back(std::move(group));
    }
    if (!route.description.empty()) operation["description"] = route.description;
    json::array params = parameters_of(route, path);
    if (!params.empty()) operation["parameters"] = std::move(params);
    if (route.body) {
      json::object schema;
      // An unnamed body schema stays inline. A named one is stored under its name with that title,
      // replacing any earlier entry of the same name.
      if (route.body->record_name.empty()) {
        schema = route.body->schema();
      } else {
        json::object record = route.body->schema();
        record["title"] = route.body->record_name;
        schemas[route.body->record_name] = std::move(record);
        schema = {{"$ref", "#/components/schemas/" + route.body->record_name}};
      }
      operation["requestBody"] = {{"required", true}, {"content", {{"application/json", {{"schema", std::move(schema)}}}}}};
    }
    json::object ok{{"description", "Successful Response"}};
    json::value answer = result_schema(route);
    // May throw std::logic_error when two different records share a title.
    hoist_records(answer, schemas);
    std::vector<std::string> media_types = route.answer_media_types;
    // Without declared media types, a file answer is described as octet-stream and anything else
    // as JSON.
    if (media_types.empty())
      media_types.push_back(route.result == Returns::file ? "application/octet-stream" : "application/json");
    json::object content;
    for (const std::string& media_type : media_types) content[media_type] = {{"schema", answer}};
    ok["content"] = std::move(content);
    json::object responses = error_responses(route);
    responses["200"] = std::move(ok);
    // Routes with parameters or a body can fail validation, so they get the 422 answer.
    if (!params.empty() || route.body || operation.contains("parameters"))
      responses["422"] = {{"description", "Validation Error"},
                          {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HTTPValidationError"}}}}}}}};
    // Security and the 401 answer appear only when a token location is given and the route's path
    // template is protected.
    if (token_location && is_protected_template(route.path)) {
      operation["security"] = json::array{json::object{{kBearerScheme, json::array{}}}};
      responses["401"] = {{"description", error_meaning(401)},
                          {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HTTPError"}}}}}}}};
    }
    operation["responses"] = std::move(responses);
    // A new path gets a null entry here, which becomes an object, so several methods can share one
    // path item.
    json::value& item = paths[path];
    if (!item.is_object()) item = json::object{};
    // The key is the lowercase method name, such as "get".
    item.get_object()[lower(boost::beast::http::to_string(route.method))] = std::move(operation);
  }
  json::object components{{"schemas", std::move(schemas)}};
  if (token_location) {
    components["securitySchemes"] = {
        {kBearerScheme,
         {{"type", "http"},
          {"scheme", "bearer"},
          {"description", "The access token in " + *token_location +
                              " on the computer the gateway runs on. /ws takes it as the WebSocket subprotocol "
                              "\"ostrel.token.<token>\", offered beside \"ostrel\"."}}}};
  }
  json::object info{{"title", title}, {"version", version}};
  if (!description.empty()) info["description"] = description;
  json::object document{{"openapi", "3.1.0"}, {"info", std::move(info)}};
  if (!tags.empty()) document["tags"] = std::move(tags);
  document["paths"] = std::move(paths);
  document["components"] = std::move(components);
  return document;
}

// The documented router is held by reference, so it must outlive this route, and the text is built
// only once, so routes added after the first request are not listed.
Route openapi_route(const Router& documented, std::string title, std::string version,
                    std::optional<std::string> token_location, std::string description) {
  // Shared by every copy of the handler, so the cache survives copies of the route.
  auto cached = std::make_shared<std::string>();
  Route route;
  route.method = Verb::get;
  route.path = "/openapi.json";
  route.name = "openapi";
  route.result = Returns::own_response;
  route.description = "The OpenAPI document of this API.";
  route.answer_schema = [] { return schema::open_object("an OpenAPI 3.1 document"); };
  route.handler = [&documented, cached, title = std::move(title), version = std::move(version),
                   token_location = std::move(token_location),
                   description = std::move(description)](Call&) -> boost::asio::awaitable<Result> {
    // An empty string means the document has not been built yet.
    if (cached->empty())
      *cached = base::to_json(openapi_document(documented, title, version, token_location, description));
    co_return raw_response(*cached, "application/json");
  };
  return route;
}

}  // namespace ostrel::http
