// The schema check the test client applies to every answer, and the answer schemas the API
// document publishes: named records become components, and the check holds answers to them.
#include "http/answer_schema.hpp"
#include "http/openapi.hpp"
#include "http/router.hpp"
#include "support/schema_check.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <stdexcept>

namespace ostrel::http {
namespace {

namespace json = boost::json;
using namespace schema;

struct Case {
  const char* what;
  const char* answer;
  bool fits;
};

TEST(SchemaCheck, HoldsAnswersToTheirRecords) {
  // A document whose one component is a record with a nullable, an enum, a list and an optional key.
  json::object item = record("Item", {{"id", integer()},
                                      {"state", text_enum({"on", "off"})},
                                      {"note", nullable(text())},
                                      {"tags", list_of(text())},
                                      optional("extra", map_of(boolean()))});
  json::value document = json::object{{"components", {{"schemas", {{"Item", item}}}}}};
  json::value ref = json::object{{"$ref", "#/components/schemas/Item"}};
  const Case cases[] = {
      {"all keys", R"({"id":1,"state":"on","note":null,"tags":["a"],"extra":{"x":true}})", true},
      {"optional key left out", R"({"id":1,"state":"off","note":"n","tags":[]})", true},
      {"a whole double is an integer", R"({"id":2.0,"state":"on","note":null,"tags":[]})", true},
      {"required key missing", R"({"state":"on","note":null,"tags":[]})", false},
      {"key not described", R"({"id":1,"state":"on","note":null,"tags":[],"other":1})", false},
      {"wrong type", R"({"id":"1","state":"on","note":null,"tags":[]})", false},
      {"fraction is not an integer", R"({"id":1.5,"state":"on","note":null,"tags":[]})", false},
      {"value outside the enum", R"({"id":1,"state":"maybe","note":null,"tags":[]})", false},
      {"null where not nullable", R"({"id":1,"state":"on","note":null,"tags":null})", false},
      {"list item of wrong type", R"({"id":1,"state":"on","note":null,"tags":[3]})", false},
      {"map value of wrong type", R"({"id":1,"state":"on","note":null,"tags":[],"extra":{"x":1}})", false},
  };
  testing::SchemaCheck check(document);
  for (const auto& c : cases) {
    auto errors = check.errors(json::parse(c.answer), ref);
    EXPECT_EQ(errors.empty(), c.fits) << c.what << (errors.empty() ? "" : ": " + errors.front());
  }
  // anyOf: one of the shapes must fit; a reference that names nothing is an error of its own.
  json::value either = any_of({integer(), fields({{"a", text()}})});
  EXPECT_TRUE(check.errors(json::parse("3"), either).empty());
  EXPECT_TRUE(check.errors(json::parse(R"({"a":"x"})"), either).empty());
  EXPECT_FALSE(check.errors(json::parse(R"({"a":1})"), either).empty());
  EXPECT_FALSE(check.errors(json::parse("1"), json::object{{"$ref", "#/components/schemas/None"}}).empty());
  // A keyword the check does not enforce is reported, so a schema never promises more than is checked.
  EXPECT_FALSE(check.errors(json::parse("1"), json::object{{"minimum", 0}}).empty());
}

boost::asio::awaitable<Result> nothing(Call&) { co_return json::value(nullptr); }

json::object plan() { return record("Plan", {{"id", text()}}); }

TEST(AnswerSchemas, NamedRecordsBecomeComponentsOnce) {
  Router router;
  router.add({Verb::get, "/plans", "list_plans", nothing, Returns::mapping_list}, +[] { return list_of(plan()); });
  router.add({Verb::get, "/plans/active", "active_plan", nothing, Returns::mapping_or_null},
             +[] { return nullable(plan()); });
  router.add({Verb::get, "/free", "free", nothing, Returns::mapping});
  const json::object doc = openapi_document(router, "t", "1");
  const auto& schemas = doc.at("components").at("schemas").as_object();
  EXPECT_EQ(schemas.at("Plan"), plan());
  auto answer = [&](const char* path) {
    return doc.at("paths").at(path).at("get").at("responses").at("200").at("content").at("application/json").at("schema");
  };
  EXPECT_EQ(answer("/plans"), json::parse(R"({"type":"array","items":{"$ref":"#/components/schemas/Plan"}})"));
  EXPECT_EQ(answer("/plans/active"),
            json::parse(R"({"anyOf":[{"$ref":"#/components/schemas/Plan"},{"type":"null"}]})"));
  // A route without an answer description publishes only its declared kind.
  EXPECT_EQ(answer("/free"), json::parse(R"({"type":"object","additionalProperties":true})"));

  // Two different records under one name would describe one of them wrongly.
  router.add({Verb::get, "/other", "other", nothing, Returns::mapping},
             +[] { return record("Plan", {{"id", integer()}}); });
  EXPECT_THROW(openapi_document(router, "t", "1"), std::logic_error);
}

}  // namespace
}  // namespace ostrel::http
