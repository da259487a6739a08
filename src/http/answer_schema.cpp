/*
 * Builds JSON Schema fragments as plain boost::json objects, each returned by value so callers can
 * nest and edit them freely. The small constructors compose: `fields` turns Key entries into
 * "properties", an optional "required" list and "additionalProperties": false; `record` puts
 * "title" in front of that; `message` puts a required "message" text key in front; `nullable`
 * either widens a plain type or wraps the schema in "anyOf" with null.
 */
#include "http/answer_schema.hpp"

#include <boost/json/array.hpp>

namespace ostrel::http::schema {
namespace json = boost::json;

object text() { return {{"type", "string"}}; }
object integer() { return {{"type", "integer"}}; }
object number() { return {{"type", "number"}}; }
object boolean() { return {{"type", "boolean"}}; }
object any_value() { return {}; }

object text_enum(std::initializer_list<std::string_view> values) {
  json::array list;
  for (auto v : values) list.emplace_back(v);
  return {{"type", "string"}, {"enum", std::move(list)}};
}

object with_description(object schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

object nullable(object schema) {
  // A plain typed schema takes "null" into its type list (and its enum); anything else, such as
  // a named record, becomes "that or null".
  if (auto* type = schema.if_contains("type"); type && !schema.contains("title")) {
    // Example: {"type":"string","enum":["a"]} becomes
    // {"type":["string","null"],"enum":["a",null]}; a type already held as a list only gains
    // "null" at its end.
    if (type->is_string()) *type = json::array{type->as_string(), "null"};
    else if (type->is_array()) type->as_array().emplace_back("null");
    if (auto* values = schema.if_contains("enum")) values->as_array().emplace_back(nullptr);
    return schema;
  }
  // A titled record stays whole inside the wrapper, so its title can still be found and moved out
  // as a named component.
  return {{"anyOf", json::array{std::move(schema), object{{"type", "null"}}}}};
}

object list_of(object items) { return {{"type", "array"}, {"items", std::move(items)}}; }

object map_of(object values) { return {{"type", "object"}, {"additionalProperties", std::move(values)}}; }

object open_object(std::string_view why) {
  return {{"type", "object"}, {"additionalProperties", true}, {"description", why}};
}

object any_of(std::initializer_list<object> shapes) {
  json::array list;
  for (const auto& s : shapes) list.emplace_back(s);
  return {{"anyOf", std::move(list)}};
}

object one_of(std::initializer_list<object> variants) {
  json::array list;
  for (const auto& v : variants) list.emplace_back(v);
  return {{"oneOf", std::move(list)}};
}

object constant(bool value) { return {{"type", "boolean"}, {"enum", json::array{value}}}; }

Key optional(std::string name, object schema) { return {std::move(name), std::move(schema), false}; }

object fields(std::initializer_list<Key> keys) {
  object properties;
  json::array required;
  for (const auto& key : keys) {
    // When two keys share a name, the later schema replaces the earlier one.
    properties[key.name] = key.schema;
    if (key.required) required.emplace_back(key.name);
  }
  object out{{"type", "object"}, {"properties", std::move(properties)}};
  // When every key is optional, no "required" key is written at all.
  if (!required.empty()) out["required"] = std::move(required);
  // Set last, so it follows "properties" and "required" in the object's insertion order and
  // refuses any key not listed.
  out["additionalProperties"] = false;
  return out;
}

object record(std::string_view name, std::initializer_list<Key> keys) {
  // Inserted first so "title" leads the key order; the loop then copies type, properties, required
  // and additionalProperties from `fields`.
  object out{{"title", name}};
  for (auto& [k, v] : fields(keys)) out[k] = v;
  return out;
}

object message(std::initializer_list<Key> more) {
  object out = fields(more);
  object properties{{"message", text()}};
  // The given keys follow "message"; a given key named "message" replaces its text schema.
  for (auto& [k, v] : out["properties"].as_object()) properties[k] = v;
  json::array required{"message"};
  if (auto* r = out.if_contains("required"))
    for (auto& v : r->as_array()) required.push_back(v);
  out["properties"] = std::move(properties);
  // Always written, even for no extra keys, where it is just ["message"].
  out["required"] = std::move(required);
  return out;
}

}  // namespace ostrel::http::schema
