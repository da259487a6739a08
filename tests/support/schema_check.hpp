/*
 * Validates a JSON value against a schema by recursive descent, collecting every mismatch as a
 * message with a slash-separated path instead of stopping at the first one. errors starts check
 * with an empty path at depth 0. check follows $ref into the held document, then applies type,
 * enum, anyOf/oneOf, object and array rules, and calls itself on child values with a longer path.
 * Only a reference to the document is kept, so the document must outlive the checker.
 */
#pragma once
// Checks a JSON value against a JSON Schema (2020-12) of the subset the API document uses:
// type (one or a list), enum, properties, required, additionalProperties (true, false or a
// schema), items, anyOf, oneOf and $ref to "#/components/schemas/...". Annotations (title,
// description, format, default) are ignored; any other keyword is reported, so a schema never
// says more than this check enforces.
#include <boost/json.hpp>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

class SchemaCheck {
 public:
  // `document` holds the components that $ref names (an OpenAPI document).
  explicit SchemaCheck(const boost::json::value& document) : document_(document) {}

  // Every place where `value` does not fit `schema`, as "<json pointer>: <reason>"; empty when it fits.
  std::vector<std::string> errors(const boost::json::value& value, const boost::json::value& schema) const {
    std::vector<std::string> out;
    check(value, schema, "", out, 0);
    return out;
  }

 private:
  // "integer" also accepts a finite double with no fractional part, so 3.0 fits but 3.5 and
  // infinity do not. A type name that is not listed fits no value.
  static bool has_type(const boost::json::value& v, std::string_view type) {
    if (type == "null") return v.is_null();
    if (type == "boolean") return v.is_bool();
    if (type == "string") return v.is_string();
    if (type == "array") return v.is_array();
    if (type == "object") return v.is_object();
    if (type == "number") return v.is_number();
    if (type == "integer") {
      if (v.is_int64() || v.is_uint64()) return true;
      return v.is_double() && std::isfinite(v.as_double()) && std::trunc(v.as_double()) == v.as_double();
    }
    return false;
  }

  // Only references under components/schemas are followed. The rest of the string is used as one
  // key, so "#/components/schemas/Foo" looks up "Foo" and any later slash is not split.
  const boost::json::value* resolve(std::string_view ref) const {
    constexpr std::string_view prefix = "#/components/schemas/";
    if (!ref.starts_with(prefix)) return nullptr;
    const auto* components = document_.as_object().if_contains("components");
    const auto* schemas = components ? components->as_object().if_contains("schemas") : nullptr;
    return schemas ? schemas->as_object().if_contains(ref.substr(prefix.size())) : nullptr;
  }

  void check(const boost::json::value& v, const boost::json::value& schema_value, const std::string& at,
             std::vector<std::string>& out, int depth) const {
    // The depth cap stops a $ref cycle from recursing forever. Past 64 levels, one message is
    // added and that branch is abandoned.
    if (depth > 64) {
      out.push_back(at + ": schema nests too deeply");
      return;
    }
    // A schema of true accepts any value, and a schema of false accepts none.
    if (schema_value.is_bool()) {
      if (!schema_value.as_bool()) out.push_back(at + ": no value is allowed here");
      return;
    }
    if (!schema_value.is_object()) {
      out.push_back(at + ": schema is not an object");
      return;
    }
    static const std::set<std::string_view> known = {
        "type", "enum", "properties", "required", "additionalProperties", "items", "anyOf", "oneOf", "$ref",
        "title", "description", "format", "default"};
    const auto& schema = schema_value.as_object();
    // Keywords that are not known are reported, but checking goes on with the known ones.
    for (const auto& [key, _] : schema)
      if (!known.contains(key)) out.push_back(at + ": schema keyword \"" + std::string(key) + "\" is not checked");

    // The target of $ref is checked in addition to the sibling keywords in the same object, not
    // instead of them.
    if (const auto* ref = schema.if_contains("$ref")) {
      const auto* target = resolve(ref->as_string());
      if (!target) out.push_back(at + ": unresolved $ref " + std::string(ref->as_string()));
      else check(v, *target, at, out, depth + 1);
    }
    if (const auto* type = schema.if_contains("type")) {
      bool fits = false;
      std::string names;
      if (type->is_string()) {
        fits = has_type(v, type->as_string());
        names = type->as_string();
      } else {
        // With a list of types, the value fits if any one of them matches. The names are joined
        // for the message, for example "expected string|null, got 5".
        for (const auto& t : type->as_array()) {
          fits = fits || has_type(v, t.as_string());
          names += (names.empty() ? "" : "|") + std::string(t.as_string());
        }
      }
      if (!fits) {
        out.push_back(at + ": expected " + names + ", got " + boost::json::serialize(v));
        // A wrong type ends the check of this value, so enum, anyOf, properties and items add no
        // further messages about it.
        return;
      }
    }
    if (const auto* values = schema.if_contains("enum")) {
      bool found = false;
      for (const auto& allowed : values->as_array()) found = found || allowed == v;
      if (!found) out.push_back(at + ": " + boost::json::serialize(v) + " is not one of " + boost::json::serialize(*values));
    }
    // Each alternative is checked into its own list, so its errors stay out of `out`. Only the
    // first error of each failing alternative is quoted. anyOf needs at least one fit, and oneOf
    // needs exactly one.
    for (const char* word : {"anyOf", "oneOf"}) {
      const auto* shapes = schema.if_contains(word);
      if (!shapes) continue;
      int fitting = 0;
      std::string reasons;
      for (const auto& shape : shapes->as_array()) {
        std::vector<std::string> sub;
        check(v, shape, at, sub, depth + 1);
        if (sub.empty()) ++fitting;
        else reasons += " [" + sub.front() + "]";
      }
      if (fitting == 0) out.push_back(at + ": fits none of " + word + ":" + reasons);
      else if (fitting > 1 && std::string_view(word) == "oneOf") out.push_back(at + ": fits more than one of oneOf");
    }
    if (v.is_object()) {
      const auto& obj = v.as_object();
      const auto* properties = schema.if_contains("properties");
      if (const auto* required = schema.if_contains("required"))
        for (const auto& key : required->as_array())
          if (!obj.contains(key.as_string())) out.push_back(at + ": missing key \"" + std::string(key.as_string()) + "\"");
      const auto* additional = schema.if_contains("additionalProperties");
      // A key listed in properties is checked against its own schema. Any other key is rejected
      // when additionalProperties is false, checked against it when it is a schema, and passes
      // when it is absent or true.
      for (const auto& [key, item] : obj) {
        const std::string here = at + "/" + std::string(key);
        if (properties && properties->as_object().contains(key)) check(item, properties->as_object().at(key), here, out, depth + 1);
        else if (additional && additional->is_bool() && !additional->as_bool()) out.push_back(here + ": key is not described");
        else if (additional) check(item, *additional, here, out, depth + 1);
      }
    }
    if (v.is_array()) {
      if (const auto* items = schema.if_contains("items")) {
        std::size_t i = 0;
        // Every element is checked against the one items schema, with its index added to the path,
        // for example "/tags/2".
        for (const auto& item : v.as_array()) check(item, *items, at + "/" + std::to_string(i++), out, depth + 1);
      }
    }
  }

  const boost::json::value& document_;
};

}  // namespace ostrel::testing
