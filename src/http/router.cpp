/*
 * Matches requests against an ordered table of routes with compiled path templates, then
 * dispatches them. match splits and percent-decodes the path and takes the first route whose
 * template and method fit. Otherwise it collects the methods the path does take, for a 405.
 * dispatch converts path and query parameters by their specs and reads the JSON body, possibly on
 * a worker pool. All failures are gathered into a single 422. It then runs the handler inside a
 * Call, maps known exceptions to 422/4xx/413/500, and checks the result against the route's
 * declared Returns kind before writing it.
 */
#include "http/router.hpp"

#include "http/http_error.hpp"
#include "http/records.hpp"
#include "base/stored_size.hpp"
#include "http/url_path.hpp"

#include "base/json_text.hpp"
#include "base/worker_pool.hpp"

#include <boost/json/parse.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

namespace ostrel::http {
namespace json = boost::json;

// These builders fix the defaults. An integer query with a fallback can never be missing, and a
// path integer is required because a matched path always supplies it.
ParamSpec query_text(std::string name) { return {std::move(name), ParamIn::query, ParamType::text, false, std::nullopt}; }
ParamSpec query_text_required(std::string name) {
  return {std::move(name), ParamIn::query, ParamType::text, true, std::nullopt};
}
ParamSpec query_integer(std::string name, std::int64_t fallback) {
  return {std::move(name), ParamIn::query, ParamType::integer, false, json::value(fallback)};
}
ParamSpec path_integer(std::string name) { return {std::move(name), ParamIn::path, ParamType::integer, true, std::nullopt}; }

BodySpec free_object_body() {
  BodySpec body_spec;
  // Any JSON object is accepted as is. Anything else gives a single dict_type error located at
  // ["body"], echoing the value sent.
  body_spec.read = [](const json::value& body) -> std::variant<std::any, json::array> {
    if (body.is_object()) return std::any(body.get_object());
    return json::array{records::field_error("dict_type", json::array{"body"}, "Input should be a valid dictionary", body)};
  };
  body_spec.schema = [] { return json::object{{"type", "object"}, {"additionalProperties", true}}; };
  return body_spec;
}

BodySpec large_body(BodySpec body) {
  body.max_bytes = kLargeBodyLimit;
  return body;
}

std::uint64_t Match::body_limit(std::uint64_t server_limit) const {
  // A route with a body uses its own max_bytes: the small limit by default, kLargeBodyLimit
  // through large_body. With a server limit of 16 MiB, a large-body route gets 16 MiB and a small
  // one gets 1 MiB.
  const std::uint64_t limit = takes_body() ? route->body->max_bytes : kSmallBodyLimit;
  return std::min(limit, server_limit);
}

// ---- Call ----

const json::storage_ptr& Call::storage() {
  // Made on first use, so a handler that never asks costs nothing. storage_ points into arena_
  // without owning it, and both live exactly as long as the Call.
  if (!arena_) {
    arena_ = std::make_unique<AnswerArena>();
    storage_ = json::storage_ptr(arena_.get());
  }
  return storage_;
}

const json::value* Call::find(std::string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return &value;
  return nullptr;
}

std::optional<std::string> Call::text(std::string_view name) const {
  const json::value* v = find(name);
  // An optional query parameter left out holds null, which yields nullopt here. So does an integer
  // parameter, because it is not a string.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

const std::string& Call::path(std::string_view name) const {
  for (const auto& [key, value] : path_texts_)
    if (key == name) return value;
  // Reaching this means the handler asked for a name its route's template does not have.
  throw std::logic_error("no path parameter " + std::string(name));
}

std::int64_t Call::integer(std::string_view name) const {
  const json::value* v = find(name);
  // Also throws for an optional integer query without a default that was left out, since that
  // holds null.
  if (v == nullptr || !v->is_int64()) throw std::logic_error("no integer parameter " + std::string(name));
  return v->get_int64();
}

// ---- path templates ----

namespace {



// Name and location must both match, so a query parameter never supplies the spec of a path
// segment of the same name.
const ParamSpec* find_spec(const Route& route, std::string_view name, ParamIn in) {
  for (const auto& param : route.params)
    if (param.name == name && param.in == in) return &param;
  return nullptr;
}

void convert(const ParamSpec& param, std::string_view where, const std::string& text,
             std::vector<std::pair<std::string, json::value>>& out, json::array& errors) {
  if (param.type == ParamType::integer) {
    // On failure nothing is added for the parameter, and the error is located at [where, name],
    // e.g. ["path", "plan_id"].
    if (auto v = records::parse_integer_text(text)) out.emplace_back(param.name, *v);
    else errors.push_back(records::integer_text_error(json::array{where, param.name}, json::string(text)));
  } else {
    out.emplace_back(param.name, json::string(text));
  }
}

// Holds a handler's result to its declared kind.
std::optional<std::string> kind_problem(Returns kind, const json::value& v) {
  // Returns nothing when the value fits the kind, otherwise the wording of what was expected. file
  // and own_response never fit, because those routes must answer a Response, not a JSON value.
  auto all = [](const auto& range, auto pred) { return std::all_of(range.begin(), range.end(), pred); };
  switch (kind) {
    case Returns::mapping:
    case Returns::mapping_or_null:
      if (v.is_object() || v.is_null()) return std::nullopt;
      return "a mapping";
    case Returns::text_mapping:
      if (v.is_null() || (v.is_object() && all(v.get_object(), [](const auto& kv) { return kv.value().is_string(); })))
        return std::nullopt;
      return "a mapping of texts";
    case Returns::mapping_list:
      if (v.is_null() || (v.is_array() && all(v.get_array(), [](const json::value& item) { return item.is_object(); })))
        return std::nullopt;
      return "a list of mappings";
    case Returns::file:
    case Returns::own_response:
      return "a response";
  }
  // Reached only for a Returns value outside the listed ones.
  return "a known kind";
}

// Integer literals of a JSON text that do not fit in 64 bits ("123456789012345678901234567890"),
// in document order. The parser holds them as doubles; a 422 echoes them as they were sent.
std::vector<std::string_view> oversized_integer_literals(std::string_view text) {
  std::vector<std::string_view> found;
  // This is a lexical scan, not a parse. Strings are skipped whole, and each run of number
  // characters outside them is one literal.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {  // skip a string, escapes included
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      // Steps past the closing quote (or past the end when the string is unterminated).
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) ++end;
    std::string_view literal = text.substr(i, end - i);
    // A literal with a fraction or exponent is not an integer literal and is never reported.
    const bool integer = literal.find_first_of(".eE") == std::string_view::npos;
    if (integer && !records::parse_integer_text(literal)) {
      std::string digits(literal);
      // Only literals that fit neither int64 nor uint64 are kept. "18446744073709551614" fits
      // unsigned and is skipped; "99999999999999999999" does not and is found. Any negative
      // literal failing int64 is kept.
      const bool fits_unsigned = literal.front() != '-' && std::strtoull(digits.c_str(), nullptr, 10) != ULLONG_MAX;
      if (!fits_unsigned) found.push_back(literal);
    }
    i = end;
  }
  return found;
}

// The 422 answer. An "input" that is an oversized integer literal is written as sent, not as the
// double the parser made of it: it is marked in the values and swapped for its text once written.
Response validation_response(json::array errors, std::string_view body) {
  // Pairs each int_too_large error whose input is a double with the first literal that parses to
  // the same double. The input is replaced by a unique marker string, and after writing, the
  // marker's JSON form (quotes and escapes included) is replaced by the literal itself. "input":
  // 1e29 thus comes out as "input": 100000000000000000000000000000.
  std::vector<std::pair<std::string, std::string_view>> swaps;  // marker as written, literal
  const std::vector<std::string_view> literals = oversized_integer_literals(body);
  for (json::value& error : errors) {
    json::object& e = error.as_object();
    json::value* input = e.if_contains("input");
    if (input == nullptr || !input->is_double() || e.at("type") != "int_too_large") continue;
    for (std::string_view literal : literals) {
      // Read the literal alone the way the body was read, so the double is the very same.
      boost::system::error_code ec;
      const json::value alone = base::parse_json(literal, ec);
      if (ec || !alone.is_double() || alone.get_double() != input->get_double()) continue;
      // The marker is numbered by its swap index, so two markers can never collide. The \x01 bytes
      // keep a real string value from being mistaken for one.
      const std::string marker = "\x01number " + std::to_string(swaps.size()) + "\x01";
      *input = json::string(marker);
      swaps.emplace_back(base::to_json(json::string(marker)), literal);
      break;
    }
  }
  Response r = json_response(json::object{{"detail", std::move(errors)}}, 422);
  for (const auto& [marker, literal] : swaps)
    if (auto at = r.body.find(marker); at != std::string::npos) r.body.replace(at, marker.size(), literal);
  return r;
}

// A request body read into its route's record, or the failing fields.
struct ReadBody {
  std::any body;
  json::array errors;
};

ReadBody read_body(const BodySpec& shape, const std::string& text) {
  ReadBody out;
  // An empty body on a route that declares one is a missing field, not a JSON error.
  if (text.empty()) {
    out.errors.push_back(records::field_error("missing", json::array{"body"}, "Field required", nullptr));
    return out;
  }
  boost::system::error_code ec;
  json::value parsed = base::parse_json(text, ec);
  if (ec) {
    // The parser's message goes into ctx.error, and the input is an empty object.
    json::object err = records::field_error("json_invalid", json::array{"body"}, "JSON decode error", json::object{});
    err["ctx"] = json::object{{"error", ec.message()}};
    out.errors.push_back(std::move(err));
    return out;
  }
  // Numbers out of a double's range are refused before the record reader sees them. Each is
  // located by "body" followed by its path inside the document.
  if (auto overflows = base::non_finite_number_paths(parsed); !overflows.empty()) {
    // A number beyond a double's range cannot be kept as written: refused where it stands.
    for (json::array& path : overflows) {
      json::array loc{"body"};
      for (json::value& step : path) loc.push_back(std::move(step));
      out.errors.push_back(records::field_error("finite_number", loc, "Input should be a finite number", nullptr));
    }
    return out;
  }
  auto read = shape.read(parsed);
  if (auto* failing = std::get_if<json::array>(&read)) out.errors = std::move(*failing);
  else out.body = std::move(std::get<std::any>(read));
  return out;
}

}  // namespace

// ---- Router ----

Router::Pattern Router::compile(std::string_view path_template) {
  // "{name}" becomes a param, "{name:path}" a rest segment that takes everything after it, and
  // anything else a literal. "/files/{file_path:path}" compiles to literal "files" then rest
  // "file_path".
  Pattern segments;
  for (auto part : split_path(path_template)) {
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string_view inner = part.substr(1, part.size() - 2);
      if (inner.ends_with(":path")) segments.push_back({Segment::Kind::rest, std::string(inner.substr(0, inner.size() - 5))});
      else segments.push_back({Segment::Kind::param, std::string(inner)});
    } else {
      segments.push_back({Segment::Kind::literal, std::string(part)});
    }
  }
  return segments;
}

// Matches decoded segments against a template; fills the parameter values.
bool Router::match_segments(const Pattern& pattern, std::span<const std::string> parts,
                    std::vector<std::pair<std::string, std::string>>& values) {
  // values is cleared first because the caller reuses one vector for every route it tries.
  values.clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const Segment& seg = pattern[i];
    if (seg.kind == Segment::Kind::rest) {
      // A rest segment needs at least one segment to take. Parts ["files", "a", "b.txt"] give
      // file_path = "a/b.txt".
      if (i >= parts.size()) return false;
      std::string rest;
      for (std::size_t k = i; k < parts.size(); ++k) {
        if (k > i) rest += '/';
        rest += parts[k];
      }
      values.emplace_back(seg.text, std::move(rest));
      return true;
    }
    if (i >= parts.size()) return false;
    if (seg.kind == Segment::Kind::literal) {
      if (parts[i] != seg.text) return false;
    } else {
      // A param never matches an empty segment, so "/plans/" does not match "/plans/{plan_id}".
      if (parts[i].empty()) return false;
      values.emplace_back(seg.text, parts[i]);
    }
  }
  // Without rest, the path must have exactly as many segments as the template, so longer paths
  // fall through.
  return pattern.size() == parts.size();
}


Router& Router::add(Route route) {
  // patterns_ is appended in step with routes_, keeping patterns_[i] the compiled form of
  // routes_[i].
  route.path = prefix_ + route.path;
  route.router_prefix = prefix_;
  patterns_.push_back(compile(route.path));
  routes_.push_back(std::move(route));
  return *this;
}

Router& Router::add(Route route, Answer answer) {
  route.answer_schema = answer.schema;
  route.answer_media_types = std::move(answer.media_types);
  return add(std::move(route));
}

Router& Router::include(const Router& other, std::string_view mount_prefix) {
  // Each route is copied, and its path already holds the other router's prefix, so the mount
  // prefix ends up first. router_prefix stays as the other router set it.
  for (Route route : other.routes_) {
    route.path = std::string(mount_prefix) + route.path;
    patterns_.push_back(compile(route.path));
    routes_.push_back(std::move(route));
  }
  return *this;
}

Match Router::match(Verb method, std::string_view raw_path) const {
  // The decoded segments go into a list this thread keeps, so matching a path allocates nothing
  // once an earlier path had as many segments.
  thread_local std::vector<std::string> segments;
  std::size_t count = 0;
  // A leading slash is dropped. "/" yields a single empty segment and "/api/" yields ["api", ""].
  // Stale entries beyond count are left alone and excluded by the span.
  std::string_view rest = raw_path.starts_with('/') ? raw_path.substr(1) : raw_path;
  for (bool more = true; more;) {
    const std::size_t slash = rest.find('/');
    more = slash != std::string_view::npos;
    if (count == segments.size()) segments.emplace_back();
    segments[count++] = percent_decode(rest.substr(0, slash));
    if (more) rest.remove_prefix(slash + 1);
  }
  const std::span<const std::string> parts(segments.data(), count);
  Match result;
  std::vector<std::pair<std::string, std::string>> values;
  // Routes are tried in the order added, and the first one fitting both path and method wins.
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const Route& route = routes_[i];
    if (!match_segments(patterns_[i], parts, values)) continue;
    // HEAD is answered as the GET, without its body (the server leaves the body out).
    if (route.method == method || (method == Verb::head && route.method == Verb::get)) {
      result.route = &route;
      result.path_values = std::move(values);
      return result;
    }
    // Only paths that match with another method reach here. Their methods collect, deduplicated,
    // for the 405, and HEAD is added alongside GET.
    auto allow = [&result](Verb v) {
      if (std::find(result.allowed.begin(), result.allowed.end(), v) == result.allowed.end()) result.allowed.push_back(v);
    };
    allow(route.method);
    if (route.method == Verb::get) allow(Verb::head);
  }
  return result;
}

boost::asio::awaitable<Response> Router::dispatch(const Request& request) const {
  std::string_view target = request.target();
  // The query is cut off before matching, so it never affects which route is chosen.
  co_return co_await dispatch(match(request.method(), target.substr(0, target.find('?'))), request);
}

boost::asio::awaitable<Response> Router::dispatch(const Match& match, const Request& request) const {
  if (match.route == nullptr) {
    // An unknown path gets 404. A known path with the wrong method gets 405 and an Allow such as
    // "GET, HEAD, POST".
    if (match.allowed.empty()) co_return error_response(404, "Not Found");
    Response r = error_response(405, "Method Not Allowed");
    std::string allow;
    for (Verb v : match.allowed) allow += (allow.empty() ? "" : ", ") + std::string(boost::beast::http::to_string(v));
    r.headers.emplace_back("Allow", std::move(allow));
    co_return r;
  }
  const Route& route = *match.route;
  json::array errors;
  std::vector<std::pair<std::string, json::value>> params;
  // The decoded texts are kept apart from the converted values, so Call::path still returns "42"
  // for an integer segment.
  std::vector<std::pair<std::string, std::string>> path_texts = match.path_values;

  for (const auto& [name, text] : match.path_values) {
    const ParamSpec* param = find_spec(route, name, ParamIn::path);
    // A path segment with no declared spec is converted as required text.
    ParamSpec as_text{name, ParamIn::path, ParamType::text, true, std::nullopt};
    convert(param ? *param : as_text, "path", text, params, errors);
  }

  std::vector<std::pair<std::string, std::string>> query;
  std::string_view target = request.target();
  if (auto q = target.find('?'); q != std::string_view::npos) query = query_params(target.substr(q + 1));
  for (const ParamSpec& param : route.params) {
    if (param.in != ParamIn::query) continue;
    const std::string* given = nullptr;
    for (const auto& [key, value] : query)
      if (key == param.name) given = &value;  // the last one wins
    // Precedence: the given value, then the default, then a missing error when required, otherwise
    // null, which Call::text reports as absent.
    if (given != nullptr) convert(param, "query", *given, params, errors);
    else if (param.default_value) params.emplace_back(param.name, *param.default_value);
    else if (param.required)
      errors.push_back(records::field_error("missing", json::array{"query", param.name}, "Field required", nullptr));
    else params.emplace_back(param.name, nullptr);
  }

  std::any body;
  // A large body is parsed (and its 422 answer written) on the pool: the loop serves others meanwhile.
  const bool off_loop = parse_pool_ != nullptr && request.body().size() >= kParseOffLoopFrom;
  // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
  if (route.body) {
    const BodySpec& shape = *route.body;
    ReadBody read;
    if (off_loop) read = co_await base::run_blocking(*parse_pool_, [&] { return read_body(shape, request.body()); });
    else read = read_body(shape, request.body());
    // Body errors follow the path and query errors, so a single 422 lists them all in that order.
    for (auto& e : read.errors) errors.push_back(std::move(e));
    body = std::move(read.body);
  }
  if (!errors.empty()) {
    // The 422 is built on the pool too, because finding oversized literals scans the whole body.
    if (off_loop) co_return co_await base::run_blocking(*parse_pool_, [&] { return validation_response(std::move(errors), request.body()); });
    co_return validation_response(std::move(errors), request.body());
  }

  // The Call holds the request by reference, so the request must outlive the handler's run.
  Call call(request, std::move(params), std::move(path_texts), std::move(body));
  std::optional<Result> result;
  std::optional<Response> failure;
  // Every exception becomes an answer, so dispatch itself never throws. Only unexpected exceptions
  // are logged, and they get a generic 500 detail.
  try {
    result = co_await route.handler(call);
  } catch (const ValidationError& e) {
    // The handler's own field errors go through the same 422 writer as the router's, with
    // oversized literals kept as sent.
    failure = validation_response(e.errors, request.body());
  } catch (const HttpError& e) {
    failure = error_response(e.status, e.detail);
  } catch (const base::TooLargeToStore& e) {
    // Refused before anything was written: what would be stored could not be read back.
    failure = error_response(413, e.what());
  } catch (const std::exception& e) {
    spdlog::error("{} {} ({}) failed: {}", boost::beast::http::to_string(route.method), route.path, route.name, e.what());
    failure = error_response(500, "Internal Server Error");
  }
  if (failure) co_return std::move(*failure);

  // A Response is passed through only for file and own_response routes. Any other route answering
  // one is logged and answered with 500.
  if (auto* response = std::get_if<Response>(&*result)) {
    if (route.result == Returns::file || route.result == Returns::own_response) co_return std::move(*response);
    spdlog::error("{} {} ({}) answered a response object where a JSON value was declared",
                  boost::beast::http::to_string(route.method), route.path, route.name);
    co_return error_response(500, "Internal Server Error");
  }
  if (auto* written = std::get_if<JsonText>(&*result)) {
    // A written JSON text is accepted only from a mapping route, and only if it starts with "{".
    // The text itself is not parsed again.
    if (route.result != Returns::mapping || !written->text.starts_with('{')) {
      spdlog::error("{} {} ({}) answered a JSON text that is not one object of a route declaring a mapping",
                    boost::beast::http::to_string(route.method), route.path, route.name);
      co_return error_response(500, "Internal Server Error");
    }
    co_return raw_response(std::move(written->text), "application/json");
  }
  const json::value& value = std::get<json::value>(*result);
  // A value that breaks the declared kind is logged with both kinds, e.g. an array from a mapping
  // route, and answered with 500 instead of being sent.
  if (auto problem = kind_problem(route.result, value)) {
    spdlog::error("{} {} ({}) answered a {} where {} was declared", boost::beast::http::to_string(route.method),
                  route.path, route.name, to_string(value.kind()), *problem);
    co_return error_response(500, "Internal Server Error");
  }
  // A successful JSON answer always gets status 200.
  co_return json_response(value);
}

}  // namespace ostrel::http
