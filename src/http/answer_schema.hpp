#pragma once
// Building blocks for the JSON Schemas (2020-12, as OpenAPI 3.1 uses) that describe answers in
// the API document. A record built with `record("Name", ...)` carries its name as "title"; the
// document moves every named record into components/schemas once and refers to it by $ref.
#include <boost/json/object.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrel::http::schema {

using boost::json::object;

object text();
object integer();
object number();
object boolean();
object any_value();                                      // any JSON value
object text_enum(std::initializer_list<std::string_view> values);
object with_description(object schema, std::string_view description);

// The same schema, or null.
object nullable(object schema);
object list_of(object items);
// An object whose keys are free and whose values all fit `values`.
object map_of(object values);
// An object whose content is free (not ours to fix); `why` is published as its description.
object open_object(std::string_view why);
// One of several shapes.
object any_of(std::initializer_list<object> shapes);
// Exactly one of several variants: each a named record told apart by a constant key (see
// `constant`) or by keys only it has, so a client can narrow the answer to one of them.
object one_of(std::initializer_list<object> variants);
// A boolean that is always `value` in this variant ("available": true).
object constant(bool value);

// One key of an object: always present unless made with `optional`.
struct Key {
  std::string name;
  object schema;
  bool required = true;
};
Key optional(std::string name, object schema);

// An unnamed object with exactly these keys.
object fields(std::initializer_list<Key> keys);
// A named record with exactly these keys.
object record(std::string_view name, std::initializer_list<Key> keys);
// A confirmation: {"message": text} plus the given keys.
object message(std::initializer_list<Key> more = {});

}  // namespace ostrel::http::schema
