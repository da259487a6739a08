/*
 * Exercises Router end to end through TestClient: route matching, decoding of paths and queries,
 * 404 and 405 answers, validation errors as 422 lists whose entries give type, loc, msg and input,
 * records read from JSON bodies through their described members, length bounds and their schema,
 * parsing of large bodies on a worker pool, and how handler exceptions and declared result kinds
 * turn into answers. Most handlers echo what reached them, so each expected answer shows exactly
 * what the router decoded and passed on.
 */
#include "http/http_error.hpp"
#include "http/records.hpp"
#include "http/router.hpp"
#include "base/worker_pool.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <thread>

namespace ostrel::http {
namespace {

namespace json = boost::json;
using testing::TestClient;
using boost::asio::awaitable;

// Record read from a POST body. Members absent from the body keep the defaults written here;
// kRequired makes "name" the only field that must be present.
struct Sample {
  std::string name;
  std::int64_t count = 3;
  bool flag = false;
  std::optional<std::string> note;
  json::object extra;
  TextMapping headers;
  std::vector<TextMapping> steps;
  static constexpr std::array kRequired{std::string_view{"name"}};
};
// Describing the members is what lets record_body read fields by name; errors are reported in this
// member order, not in the order keys appear in the body.
BOOST_DESCRIBE_STRUCT(Sample, (), (name, count, flag, note, extra, headers, steps))

// A handler that echoes what it was given, so tests see exactly what reached it.
awaitable<Result> echo(Call& call) {
  json::object out;
  for (auto name : {"id", "n", "q", "rest"}) {
    try {
      out[name] = call.integer(name);
    } catch (const std::logic_error&) {
      if (auto t = call.text(name)) out[name] = *t;
    }
  }
  co_return json::value(out);
}

awaitable<Result> echo_record(Call& call) {
  // `steps` is read and validated but not echoed.
  const auto& s = call.body<Sample>();
  json::object out{{"name", s.name}, {"count", s.count}, {"flag", s.flag},
                   {"note", s.note ? json::value(*s.note) : json::value(nullptr)},
                   {"extra", s.extra}, {"headers", s.headers.values}};
  co_return json::value(out);
}

// Every call answers the same copied value, whatever the request held.
Handler answer(json::value v) {
  return [v](Call&) -> awaitable<Result> { co_return v; };
}

Handler fail_with(std::function<void()> thrower) {
  // The exception is raised inside the handler coroutine, so the router sees it as the handler's
  // failure.
  return [thrower](Call&) -> awaitable<Result> {
    thrower();
    co_return json::value(nullptr);
  };
}

// Answers JSON it wrote itself.
Handler answer_text(std::string text) {
  // JsonText is sent as written, yet it is still checked against the route's declared kind (see
  // "/kind/written-list").
  return [text](Call&) -> awaitable<Result> { co_return JsonText{text}; };
}

Router sample_router() {
  Router inner("/things");
  // /active and /need come before /{id}, so as earlier registrations they win over the
  // placeholder.
  inner.add({Verb::get, "/active", "active", answer(json::object{{"which", "active"}}), Returns::mapping});
  inner.add({Verb::get, "/need", "need", echo, Returns::mapping, {query_text_required("q")}});
  inner.add({Verb::get, "/{id}", "by_id", echo, Returns::mapping});
  // path_integer makes id an integer here, while the GET /{id} route leaves it text.
  inner.add({Verb::delete_, "/{id}", "delete_by_id", echo, Returns::mapping, {path_integer("id")}});
  inner.add({Verb::get, "/files/{rest:path}", "rest", echo, Returns::mapping});
  // The empty path makes /api/things itself the route; n defaults to 50 when absent.
  inner.add({Verb::get, "", "root", echo, Returns::mapping, {query_integer("n", 50), query_text("q")}});
  inner.add({Verb::post, "/records", "record", echo_record, Returns::mapping, {}, record_body<Sample>("Sample")});
  inner.add({Verb::post, "/free", "free", answer(json::object{}), Returns::mapping, {}, free_object_body()});
  Router app;
  // include mounts every route of `inner` under /api, giving /api/things/...
  app.include(inner, "/api");
  app.add({Verb::get, "/boom/http", "boom_http", fail_with([] { throw HttpError(404, "Plan x not found"); }), Returns::mapping});
  app.add({Verb::get, "/boom/other", "boom_other", fail_with([] { throw std::runtime_error("secret"); }), Returns::mapping});
  app.add({Verb::get, "/kind/list", "list_kind", answer(json::object{}), Returns::mapping_list});
  app.add({Verb::get, "/kind/texts", "texts_kind", answer(json::object{{"a", 1}}), Returns::text_mapping});
  app.add({Verb::get, "/kind/null", "null_kind", answer(nullptr), Returns::mapping_or_null});
  app.add({Verb::get, "/kind/written", "written_kind", answer_text(R"({"a":[1]})"), Returns::mapping});
  app.add({Verb::get, "/kind/written-list", "written_list_kind", answer_text("[]"), Returns::mapping_list});
  return app;
}

TEST(Router, MatchesInRegistrationOrderAndDecodesPaths) {
  Router app = sample_router();
  TestClient client(app);
  EXPECT_EQ(client.get("/api/things/active").json(), json::parse(R"({"which":"active"})"));
  EXPECT_EQ(client.get("/api/things/a%20b").json(), json::parse(R"({"id":"a b"})"));
  // %2F is decoded only after the path is split, so a {rest:path} value can contain a slash
  // without changing which route matches.
  EXPECT_EQ(client.get("/api/things/files/a/b%2Fc.txt").json(), json::parse(R"({"rest":"a/b/c.txt"})"));
  EXPECT_EQ(client.get("/api/things/files/").json(), json::parse(R"({"rest":""})"));
  EXPECT_EQ(client.get("/api/things").json(), json::parse(R"({"n":50})"));
  // With n given twice the last value, 8, wins; %C3%A9 is decoded as UTF-8 into "é".
  EXPECT_EQ(client.get("/api/things?n=7&q=caf%C3%A9&n=8").json(), json::parse(R"({"n":8,"q":"café"})"));
  EXPECT_EQ(client.del("/api/things/12").json(), json::parse(R"({"id":12})"));
}

TEST(Router, UnknownPathAndWrongMethod) {
  Router app = sample_router();
  TestClient client(app);
  auto missing = client.get("/api/nothing");
  EXPECT_EQ(missing.status(), 404u);
  EXPECT_EQ(missing.json(), json::parse(R"({"detail":"Not Found"})"));
  auto wrong = client.request(Verb::put, "/api/things/1", "{}");
  EXPECT_EQ(wrong.status(), 405u);
  EXPECT_EQ(wrong.json(), json::parse(R"({"detail":"Method Not Allowed"})"));
  ASSERT_NE(wrong.header("Allow"), nullptr);
  // HEAD is listed beside GET because every GET route also answers HEAD.
  EXPECT_EQ(*wrong.header("Allow"), "GET, HEAD, DELETE");
  // HEAD reaches the GET route (the server leaves the body out).
  auto head = client.request(Verb::head, "/api/things/active");
  EXPECT_EQ(head.status(), 200u);
  // The router itself still produces the body for HEAD; leaving it out is the server's job.
  EXPECT_EQ(head.json(), json::parse(R"({"which":"active"})"));
}

TEST(Router, QueryParametersAreDecodedOneByOne) {
  Router app = sample_router();
  TestClient client(app);
  struct Case {
    std::string query;
    std::string expected;  // the echoed parameters, or the 422 "input"
  };
  const Case cases[] = {
      {"q=keep&x=%zz", R"({"n":50,"q":"keep"})"},         // a bad escape elsewhere loses nothing
      {"q=100%25%zz%4", R"({"n":50,"q":"100%%zz%4"})"},   // each escape on its own; bad ones stay literal
      {"q=a+b%2Bc&&n=7&flag", R"({"n":7,"q":"a b+c"})"},  // "+" is a space; empty pieces are dropped
  };
  for (const Case& c : cases) {
    auto r = client.get("/api/things?" + c.query);
    EXPECT_EQ(r.status(), 200u) << c.query;
    EXPECT_EQ(r.json(), json::parse(c.expected)) << c.query;
  }
  // A bad escape, a non-number and a value beyond 64 bits each fail only n, reported at loc
  // ["query","n"].
  for (const char* bad : {"n=%zz", "n=x", "n=99999999999999999999"}) {
    auto r = client.get(std::string("/api/things?q=a&") + bad);
    ASSERT_EQ(r.status(), 422u) << bad;
    EXPECT_EQ(r.json().at("detail").at(0).at("loc"), json::parse(R"(["query","n"])")) << bad;
  }
  // Without q, n alone fails, and its overflow is typed int_too_large rather than int_parsing.
  EXPECT_EQ(client.get("/api/things?n=99999999999999999999").json().at("detail").at(0).at("type"), "int_too_large");
}

// Text taken from the request outside any JSON body reaches answers as well-formed UTF-8,
// each maximal ill-formed subpart one U+FFFD.
TEST(Router, IllFormedUtf8FromTheRequestIsAnsweredAsReplacementCharacters) {
  Router app = sample_router();
  TestClient client(app);
  // The UTF-8 encoding of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  // ED may only be followed by 80–9F, so ED, A0 and 80 each form one ill-formed subpart: three
  // replacements.
  EXPECT_EQ(client.get("/api/things/%ED%A0%80").raw.body, "{\"id\":\"" + r + r + r + "\"}");
  // F0 9F 98 80 is a valid four-byte sequence and kept; F4 may only be followed by 80–8F, so F4,
  // 90, 80 and 80 become four replacements.
  EXPECT_EQ(client.get("/api/things/files/a%F0%9F%98%80%F4%90%80%80").raw.body,
            "{\"rest\":\"a\xF0\x9F\x98\x80" + r + r + r + r + "\"}");
  // C0 can never start a valid sequence, so C0 and AF each become one replacement, and the 422's
  // input shows those two.
  auto bad_query = client.get("/api/things?n=%C0%AF");
  ASSERT_EQ(bad_query.status(), 422u);
  EXPECT_NE(bad_query.raw.body.find("\"input\":\"" + r + r + "\""), std::string::npos) << bad_query.raw.body;
  // E0 needs A0–BF next, so E0 80 AF gives three replacements.
  auto bad_path = client.del("/api/things/%E0%80%AF");
  ASSERT_EQ(bad_path.status(), 422u);
  EXPECT_NE(bad_path.raw.body.find("\"input\":\"" + r + r + r + "\""), std::string::npos) << bad_path.raw.body;
}

// A number beyond a double's range cannot be kept as written: refused where it stands, never
// taken as null.
TEST(Router, NumbersBeyondADoubleAreRefusedAtTheirLocation) {
  Router app = sample_router();
  TestClient client(app);
  // -1e999 and 1e400 overflow a double and are each reported at their own loc with input null;
  // 1.7976931348623158e308, the largest double, passes.
  auto r = client.request(Verb::post, "/api/things/free", R"({"a":{"b":[1.5,-1e999]},"c":1e400,"d":1.7976931348623158e308})");
  ASSERT_EQ(r.status(), 422u);
  EXPECT_EQ(r.json(), json::parse(R"({"detail":[
      {"type":"finite_number","loc":["body","a","b",1],"msg":"Input should be a finite number","input":null},
      {"type":"finite_number","loc":["body","c"],"msg":"Input should be a finite number","input":null}]})"));
  // 1e-400 underflows toward zero rather than overflowing, and is accepted.
  EXPECT_EQ(client.request(Verb::post, "/api/things/free", R"({"d":1.7976931348623158e308,"e":1e-400})").status(), 200u);
}

TEST(Router, ParameterErrorsAre422WithEveryFailingField) {
  Router app = sample_router();
  TestClient client(app);
  // An integer path parameter that does not parse gives int_parsing with the raw text as input.
  auto bad_path = client.del("/api/things/abc");
  EXPECT_EQ(bad_path.status(), 422u);
  EXPECT_EQ(bad_path.json(), json::parse(R"({"detail":[{"type":"int_parsing","loc":["path","id"],
      "msg":"Input should be a valid integer, unable to parse string as an integer","input":"abc"}]})"));
  auto bad_query = client.get("/api/things?n=1.5");
  EXPECT_EQ(bad_query.status(), 422u);
  EXPECT_EQ(bad_query.json().at("detail").at(0).at("loc"), json::parse(R"(["query","n"])"));
  // q is required on /need, so leaving it out gives a "missing" entry.
  auto missing = client.get("/api/things/need");
  EXPECT_EQ(missing.status(), 422u);
  EXPECT_EQ(missing.json().at("detail").at(0).at("type"), "missing");
}

TEST(Router, RecordBodiesFillDefaultsConvertAndReportEveryField) {
  Router app = sample_router();
  TestClient client(app);
  // Unknown keys such as "unknown" are ignored, and each absent member takes its default.
  auto ok = client.post("/api/things/records", json::parse(R"({"name":"x","unknown":1})"));
  EXPECT_EQ(ok.status(), 200u);
  EXPECT_EQ(ok.json(), json::parse(R"({"name":"x","count":3,"flag":false,"note":null,"extra":{},"headers":{}})"));

  auto converted = client.post("/api/things/records",
                               json::parse(R"({"name":"x","count":"42","flag":"Yes","note":null,"headers":{"a":"b"}})"));
  EXPECT_EQ(converted.json(),
            json::parse(R"({"name":"x","count":42,"flag":true,"note":null,"extra":{},"headers":{"a":"b"}})"));
  // A float with no fraction, 2.0, is taken as the integer 2; 2.5 below is refused as
  // int_from_float.
  auto from_float = client.post("/api/things/records", json::parse(R"({"name":"x","count":2.0})"));
  EXPECT_EQ(from_float.json().at("count"), 2);

  // Every failing field is listed, each with its own type.
  auto bad = client.post("/api/things/records", json::parse(R"({"count":"4x","flag":"maybe","note":5,
      "extra":[1],"headers":{"a":1},"steps":[{"k":"v"},{"k":2}],"name":null})"));
  ASSERT_EQ(bad.status(), 422u) << bad.raw.body;
  const json::value failing = bad.json();
  json::array types;
  for (const auto& e : failing.at("detail").as_array()) types.push_back(e.at("type"));
  // Matched in member order: name null, count "4x", flag "maybe", note 5, extra [1], headers
  // {"a":1}, then steps[1].k = 2.
  EXPECT_EQ(json::value(types), json::parse(R"(["string_type","int_parsing","bool_parsing","string_type",
      "dict_type","string_type","string_type"])"));
  // A failing value inside a mapping has its key appended to loc.
  EXPECT_EQ(bad.json().at("detail").at(5).at("loc"), json::parse(R"(["body","headers","a"])"));
  // A failing value inside a list of mappings has both index and key in loc.
  EXPECT_EQ(bad.json().at("detail").at(6).at("loc"), json::parse(R"(["body","steps",1,"k"])"));

  struct Case { std::string body; std::string type; };
  // A top-level array is model_attributes_type, an empty body and {} are both "missing" (the
  // latter for name), and a flag of 2 is bool_parsing.
  for (const Case& c : {Case{"[1]", "model_attributes_type"}, Case{"", "missing"}, Case{"{not json", "json_invalid"},
                        Case{R"({"name":"x","count":2.5})", "int_from_float"}, Case{R"({"name":"x","flag":2})", "bool_parsing"},
                        Case{R"({})", "missing"}}) {
    auto r = client.request(Verb::post, "/api/things/records", c.body);
    EXPECT_EQ(r.status(), 422u) << c.body;
    EXPECT_EQ(r.json().at("detail").at(0).at("type"), json::value(c.type)) << c.body;
  }
  // Numbers beyond 64 bits are said to be too large and echoed as sent; beyond a double, as null.
  struct Echo { std::string count; std::string type; std::string input; };
  for (const Echo& c : {Echo{"123456789012345678901234567890", "int_too_large", "123456789012345678901234567890"},
                        Echo{"-99999999999999999999", "int_too_large", "-99999999999999999999"},
                        Echo{"18446744073709551615", "int_too_large", "18446744073709551615"},
                        Echo{"1e400", "finite_number", "null"}}) {
    auto r = client.request(Verb::post, "/api/things/records", R"({"name":"x","count":)" + c.count + "}");
    ASSERT_EQ(r.status(), 422u) << c.count;
    EXPECT_EQ(r.json().at("detail").at(0).at("type"), json::value(c.type)) << c.count;
    EXPECT_NE(r.raw.body.find("\"input\":" + c.input + "}"), std::string::npos) << r.raw.body;
  }
  // INT64_MAX, the largest value count can hold, is accepted unchanged.
  EXPECT_EQ(client.post("/api/things/records", json::parse(R"({"name":"x","count":9223372036854775807})")).json().at("count"),
            json::value(INT64_MAX));

  // Bodies may nest 64 levels deep, not more.
  auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth - 1), '[') + std::string(static_cast<std::size_t>(depth - 1), ']'); };
  EXPECT_EQ(client.request(Verb::post, "/api/things/free", "{\"a\":" + nested(64) + "}").status(), 200u);
  EXPECT_EQ(client.request(Verb::post, "/api/things/free", "{\"a\":" + nested(65) + "}").status(), 422u);

  // A body declared as a free object refuses a top-level array as dict_type.
  auto list_body = client.request(Verb::post, "/api/things/free", "[1,2]");
  EXPECT_EQ(list_body.status(), 422u);
  EXPECT_EQ(list_body.json().at("detail").at(0).at("type"), "dict_type");
}

struct Bounded {
  std::string title;
  std::optional<std::string> note;
  std::vector<TextMapping> steps;
  // "title" is the only field that must be present.
  static constexpr std::array kRequired{std::string_view{"title"}};
  // Each MaxLength names a field and its bound; for the list `steps` the bound counts items.
  static constexpr std::array kMaxLength{records::MaxLength{"title", 5}, records::MaxLength{"note", 3},
                                         records::MaxLength{"steps", 2}};
};
BOOST_DESCRIBE_STRUCT(Bounded, (), (title, note, steps))

// Bounded texts count characters, not bytes; a list counts its items; every field over its
// bound is listed, with the bound, and the schema publishes it.
TEST(Router, RecordFieldsOverTheirBoundAreRefused) {
  Router app;
  app.add({Verb::post, "/bounded", "bounded", answer(json::object{}), Returns::mapping, {}, record_body<Bounded>("Bounded")});
  TestClient client(app);
  EXPECT_EQ(client.post("/bounded", json::parse(R"({"title":"h\u00e9llo","note":"abc","steps":[{},{}]})")).status(), 200u);
  // An empty title and a null note satisfy their bounds.
  EXPECT_EQ(client.post("/bounded", json::parse(R"({"title":"","note":null})")).status(), 200u);

  // Title 6 > 5, note 4 > 3 and steps 3 > 2 are all reported, in member order.
  auto r = client.post("/bounded", json::parse(R"({"title":"hellos","note":"abcd","steps":[{},{},{}]})"));
  ASSERT_EQ(r.status(), 422u) << r.raw.body;
  const json::value answer_json = r.json();
  const json::array& detail = answer_json.at("detail").as_array();
  ASSERT_EQ(detail.size(), 3u) << r.raw.body;
  EXPECT_EQ(detail[0], json::parse(R"({"type":"string_too_long","loc":["body","title"],
      "msg":"String should have at most 5 characters","input":"hellos","ctx":{"max_length":5}})"));
  EXPECT_EQ(detail[1].at("type"), "string_too_long");
  EXPECT_EQ(detail[2].at("type"), "too_long");
  EXPECT_EQ(detail[2].at("msg"), "List should have at most 2 items after validation, not 3");
  EXPECT_EQ(detail[2].at("ctx"), json::parse(R"({"field_type":"List","max_length":2,"actual_length":3})"));

  const json::object schema = record_schema<Bounded>();
  EXPECT_EQ(schema.at("properties").at("title").at("maxLength"), 5);
  // note is optional, so its bound sits in the first anyOf branch of its schema.
  EXPECT_EQ(schema.at("properties").at("note").at("anyOf").at(0).at("maxLength"), 3);
  EXPECT_EQ(schema.at("properties").at("steps").at("maxItems"), 2);
}

// A body the size of a large upload is parsed and read into its record on the pool, the event
// loop's thread meanwhile free; a small one costs no hand-over. Both answer the same way.
TEST(Router, LargeBodiesAreReadOffTheCallersThread) {
  // One worker thread, so any read done on the pool is on a thread other than the test's.
  base::WorkerPool pool(1);
  std::thread::id read_on;
  BodySpec shape = free_object_body();
  // Wraps the body reader to record which thread runs it, then defers to the original reader.
  shape.read = [&read_on, inner = shape.read](const json::value& body) {
    read_on = std::this_thread::get_id();
    return inner(body);
  };
  Router app;
  app.add({Verb::post, "/take", "take", answer(json::object{}), Returns::mapping, {}, large_body(shape)});
  app.parse_bodies_on(pool);
  TestClient client(app);

  // A body of at least kParseOffLoopFrom bytes is read on the pool thread.
  const std::string large = "{\"a\":\"" + std::string(kParseOffLoopFrom, 'x') + "\"}";
  EXPECT_EQ(client.request(Verb::post, "/take", large).status(), 200u);
  EXPECT_NE(read_on, std::this_thread::get_id());
  // A small body is read on the caller's own thread, with no hand-over to the pool.
  EXPECT_EQ(client.request(Verb::post, "/take", R"({"a":1})").status(), 200u);
  EXPECT_EQ(read_on, std::this_thread::get_id());
  // A large body that fails validation answers the same 422 it would when small.
  auto refused = client.request(Verb::post, "/take", "[" + std::string(kParseOffLoopFrom, ' ') + "]");
  EXPECT_EQ(refused.status(), 422u);
  EXPECT_EQ(refused.json().at("detail").at(0).at("type"), "dict_type");

  // Each route's limit: the small one unless it takes a large body; never beyond the server's.
  const Match take = app.match(Verb::post, "/take");
  // body_limit gives the smaller of the route's limit and the server's, so 2 × kLargeBodyLimit is
  // cut down to kLargeBodyLimit and 100 stays 100.
  EXPECT_EQ(take.body_limit(kLargeBodyLimit * 2), kLargeBodyLimit);
  EXPECT_EQ(take.body_limit(100), 100u);
  // No GET route exists at /take, so this match falls back to the small limit.
  EXPECT_EQ(app.match(Verb::get, "/take").body_limit(kLargeBodyLimit), kSmallBodyLimit);
  EXPECT_EQ(free_object_body().max_bytes, kSmallBodyLimit);
}

TEST(Router, HandlerErrorsAndDeclaredKinds) {
  Router app = sample_router();
  TestClient client(app);
  struct Case { std::string target; unsigned status; std::string body; };
  for (const Case& c : {Case{"/boom/http", 404, R"({"detail":"Plan x not found"})"},
                        Case{"/boom/other", 500, R"({"detail":"Internal Server Error"})"},
                        Case{"/kind/list", 500, R"({"detail":"Internal Server Error"})"},
                        Case{"/kind/texts", 500, R"({"detail":"Internal Server Error"})"},
                        Case{"/kind/null", 200, "null"},
                        Case{"/kind/written", 200, R"({"a":[1]})"},
                        Case{"/kind/written-list", 500, R"({"detail":"Internal Server Error"})"}}) {
    auto r = client.get(c.target);
    EXPECT_EQ(r.status(), c.status) << c.target;
    EXPECT_EQ(r.raw.body, c.body) << c.target;
  }
}

}  // namespace
}  // namespace ostrel::http
