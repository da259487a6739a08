#pragma once
// The generic request-body reader. A record is a plain struct with default member
// initialisers, described with BOOST_DESCRIBE_STRUCT, naming its required fields in
// `kRequired`. Reading fills defaults, accepts null only for optional fields, ignores
// unknown keys and reports every failing field in the 422 detail shape. A record may add checks
// of its own (a range, a form of text) as a static `check`.
#include "base/record_traits.hpp"
#include "http/router.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <any>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ostrel::http {

// A JSON object whose values are all texts ("mapping from text to text").
struct TextMapping {
  boost::json::object values;
};

// A text that names a file-system path. No file can have a NUL in its name, and the system
// calls would stop reading at one, so a text holding NUL is refused.
struct PathText {
  std::string value;
};

namespace records {

namespace json = boost::json;

// One failing field: {"type", "loc", "msg", "input"}.
inline json::object field_error(std::string_view type, const json::array& loc, std::string_view msg,
                                const json::value& input) {
  return json::object{{"type", type}, {"loc", loc}, {"msg", msg}, {"input", input}};
}

inline json::array with(const json::array& loc, json::value part) {
  json::array out = loc;
  out.push_back(std::move(part));
  return out;
}

// Integer from a JSON integer, an integral float or a decimal text.
inline std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The error for a text that is not an integer: digits too many for 64 bits are told apart from
// text that is no number at all.
inline json::object integer_text_error(const json::array& loc, const json::value& input) {
  std::string_view text = input.get_string();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return field_error("int_too_large", loc, "Input should be a valid integer, the number is too large", input);
  return field_error("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", input);
}

inline void read(const json::value& in, std::string& out, const json::array& loc, json::array& errors) {
  if (in.is_string()) out = std::string(in.get_string());
  else errors.push_back(field_error("string_type", loc, "Input should be a valid string", in));
}

inline void read(const json::value& in, PathText& out, const json::array& loc, json::array& errors) {
  if (!in.is_string()) {
    errors.push_back(field_error("string_type", loc, "Input should be a valid string", in));
  } else if (std::string_view(in.get_string()).find('\0') != std::string_view::npos) {
    errors.push_back(field_error("value_error", loc, "Value error, a path cannot contain a NUL character", in));
  } else {
    out.value = std::string(in.get_string());
  }
}

inline void read(const json::value& in, std::int64_t& out, const json::array& loc, json::array& errors) {
  constexpr std::string_view kTooLarge = "Input should be a valid integer, the number is too large";
  if (in.is_int64()) { out = in.get_int64(); return; }
  if (in.is_uint64()) {
    if (in.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) { out = static_cast<std::int64_t>(in.get_uint64()); return; }
    errors.push_back(field_error("int_too_large", loc, kTooLarge, in));
    return;
  }
  if (in.is_double()) {
    // The parser gives a double for every number beyond 64 bits, and infinity beyond a double.
    double d = in.get_double();
    if (!std::isfinite(d)) {
      errors.push_back(field_error("finite_number", loc, "Input should be a finite number", in));
    } else if (d != std::trunc(d)) {
      errors.push_back(field_error("int_from_float", loc, "Input should be a valid integer, got a number with a fractional part", in));
    } else if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {  // outside [-2^63, 2^63)
      errors.push_back(field_error("int_too_large", loc, kTooLarge, in));
    } else {
      out = static_cast<std::int64_t>(d);
    }
    return;
  }
  if (in.is_string()) {
    if (auto v = parse_integer_text(in.get_string())) { out = *v; return; }
    errors.push_back(integer_text_error(loc, in));
    return;
  }
  errors.push_back(field_error("int_type", loc, "Input should be a valid integer", in));
}

inline void read(const json::value& in, bool& out, const json::array& loc, json::array& errors) {
  if (in.is_bool()) { out = in.get_bool(); return; }
  if (in.is_int64() || in.is_uint64()) {
    auto n = in.to_number<double>();
    if (n == 0 || n == 1) { out = n == 1; return; }
    errors.push_back(field_error("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", in));
    return;
  }
  if (in.is_string()) {
    std::string text(in.get_string());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view yes : {"true", "1", "yes", "on", "t", "y"})
      if (text == yes) { out = true; return; }
    for (std::string_view no : {"false", "0", "no", "off", "f", "n"})
      if (text == no) { out = false; return; }
    errors.push_back(field_error("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", in));
    return;
  }
  errors.push_back(field_error("bool_type", loc, "Input should be a valid boolean", in));
}

inline void read(const json::value& in, json::object& out, const json::array& loc, json::array& errors) {
  if (in.is_object()) out = in.get_object();
  else errors.push_back(field_error("dict_type", loc, "Input should be a valid dictionary", in));
}

inline void read(const json::value& in, TextMapping& out, const json::array& loc, json::array& errors) {
  if (!in.is_object()) {
    errors.push_back(field_error("dict_type", loc, "Input should be a valid dictionary", in));
    return;
  }
  bool ok = true;
  for (const auto& [key, item] : in.get_object()) {
    if (!item.is_string()) {
      errors.push_back(field_error("string_type", with(loc, json::string(key)), "Input should be a valid string", item));
      ok = false;
    }
  }
  if (ok) out.values = in.get_object();
}

template <class T>
void read(const json::value& in, std::vector<T>& out, const json::array& loc, json::array& errors) {
  if (!in.is_array()) {
    errors.push_back(field_error("list_type", loc, "Input should be a valid list", in));
    return;
  }
  std::vector<T> items;
  std::size_t before = errors.size();
  std::int64_t index = 0;
  for (const auto& item : in.get_array()) {
    T value{};
    read(item, value, with(loc, index++), errors);
    items.push_back(std::move(value));
  }
  if (errors.size() == before) out = std::move(items);
}

template <class T>
void read(const json::value& in, std::optional<T>& out, const json::array& loc, json::array& errors) {
  if (in.is_null()) { out.reset(); return; }
  T value{};
  std::size_t before = errors.size();
  read(in, value, loc, errors);
  if (errors.size() == before) out = std::move(value);
}

// A number outside its bounds: {"type": "greater_than_equal", ..., "ctx": {"ge": 1}}.
inline json::object at_least_error(const json::array& loc, std::int64_t bound, const json::value& input) {
  json::object e = field_error("greater_than_equal", loc, "Input should be greater than or equal to " + std::to_string(bound), input);
  e["ctx"] = json::object{{"ge", bound}};
  return e;
}
inline json::object at_most_error(const json::array& loc, std::int64_t bound, const json::value& input) {
  json::object e = field_error("less_than_equal", loc, "Input should be less than or equal to " + std::to_string(bound), input);
  e["ctx"] = json::object{{"le", bound}};
  return e;
}

// JSON Schema of a field type, for the API documentation.
template <class T> struct Schema;
template <> struct Schema<std::string> { static json::object get() { return {{"type", "string"}}; } };
template <> struct Schema<std::int64_t> { static json::object get() { return {{"type", "integer"}}; } };
template <> struct Schema<bool> { static json::object get() { return {{"type", "boolean"}}; } };
template <> struct Schema<json::object> { static json::object get() { return {{"type", "object"}, {"additionalProperties", true}}; } };
template <> struct Schema<PathText> { static json::object get() { return {{"type", "string"}}; } };
template <> struct Schema<TextMapping> {
  static json::object get() { return {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}; }
};
template <class T> struct Schema<std::vector<T>> {
  static json::object get() { return {{"type", "array"}, {"items", Schema<T>::get()}}; }
};
template <class T> struct Schema<std::optional<T>> {
  static json::object get() { return {{"anyOf", json::array{Schema<T>::get(), json::object{{"type", "null"}}}}}; }
};

template <class T> json::value default_json(const T& v) { return json::value_from(v); }
inline json::value default_json(const TextMapping& v) { return v.values; }
inline json::value default_json(const PathText& v) { return json::string(v.value); }
template <class T> json::value default_json(const std::optional<T>& v);
template <class T> json::value default_json(const std::vector<T>& v) {
  json::array out;
  for (const auto& item : v) out.push_back(default_json(item));
  return out;
}
template <class T> json::value default_json(const std::optional<T>& v) { return v ? default_json(*v) : json::value(nullptr); }

template <class Record>
bool is_required(std::string_view field) {
  return std::find(std::begin(Record::kRequired), std::end(Record::kRequired), field) != std::end(Record::kRequired);
}


// Whether a field holds a secret (an API key, a token, credentials, a connector's settings): a
// record names such fields in `kSecret`. Nothing that was sent for them, at any depth, is echoed
// in a 422 detail, and the schema marks them write-only.
template <class Record>
bool is_secret(std::string_view field) {
  if constexpr (requires { Record::kSecret; })
    return std::find(std::begin(Record::kSecret), std::end(Record::kSecret), field) != std::end(Record::kSecret);
  else
    return false;
}

template <class Record>
bool has_secrets() {
  if constexpr (requires { Record::kSecret; }) return std::size(Record::kSecret) > 0;
  else return false;
}

// The most characters of a text, or items of a list, a field takes. A record names its bounded
// fields in `kMaxLength`, so what it keeps (a title, a plan's steps) stays small enough to list:
//   static constexpr std::array kMaxLength{MaxLength{"title", 1000}};
struct MaxLength {
  std::string_view field;
  std::size_t most;
};

template <class Record>
std::optional<std::size_t> max_length(std::string_view field) {
  if constexpr (requires { Record::kMaxLength; })
    for (const MaxLength& limit : Record::kMaxLength)
      if (limit.field == field) return limit.most;
  return std::nullopt;
}

// Characters of a UTF-8 text: its bytes that do not continue a sequence.
inline std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A field type a length bound applies to: a text or a list, optional or not.
template <class T>
constexpr bool bounded = std::is_same_v<T, std::string> || base::is_vector<T>::value;
template <class T>
constexpr bool bounded<std::optional<T>> = bounded<T>;

// Adds the error of a value longer than `most` (a text, a list, an optional one) to `errors`.
template <class T>
void check_length(const T& value, std::size_t most, const json::array& loc, const json::value& input, json::array& errors) {
  if constexpr (base::is_optional<T>::value) {
    if (value) check_length(*value, most, loc, input, errors);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (character_count(value) <= most) return;
    json::object e = field_error("string_too_long", loc, "String should have at most " + std::to_string(most) + " characters", input);
    e["ctx"] = json::object{{"max_length", most}};
    errors.push_back(std::move(e));
  } else if constexpr (base::is_vector<T>::value) {
    if (value.size() <= most) return;
    json::object e = field_error("too_long", loc,
                                 "List should have at most " + std::to_string(most) + " items after validation, not " +
                                     std::to_string(value.size()),
                                 input);
    e["ctx"] = json::object{{"field_type", "List"}, {"max_length", most}, {"actual_length", value.size()}};
    errors.push_back(std::move(e));
  }
}

// The schema of a bounded field: maxLength for a text, maxItems for a list (inside anyOf when
// the field is optional).
template <class T>
void add_length_schema(json::object& schema, std::size_t most) {
  if constexpr (base::is_optional<T>::value) add_length_schema<typename T::value_type>(schema["anyOf"].as_array()[0].as_object(), most);
  else if constexpr (base::is_vector<T>::value) schema["maxItems"] = most;
  else schema["maxLength"] = most;
}

// Stands in for the input of a failing secret field in a 422 detail.
inline constexpr std::string_view kHiddenInput = "**********";

// Hides the input of every error located in a secret field of `Record`, at any depth
// (["body", "credentials", "api_key"]), whichever check reported it.
template <class Record>
void hide_secret_inputs(json::array& errors) {
  for (json::value& error : errors) {
    json::object& fields = error.as_object();
    const json::value* loc = fields.if_contains("loc");
    if (loc == nullptr || !loc->is_array() || loc->get_array().size() < 2) continue;
    const json::value& field = loc->get_array()[1];
    if (!field.is_string() || !is_secret<Record>(field.get_string())) continue;
    if (json::value* input = fields.if_contains("input"); input != nullptr && !input->is_null())
      *input = json::string(kHiddenInput);
  }
}

// Marks a secret field's schema: write-only, and a password wherever it holds texts.
inline void mark_secret(json::object& schema) {
  schema["writeOnly"] = true;
  auto is_text = [](const json::value* type) { return type != nullptr && type->is_string() && type->get_string() == "string"; };
  if (is_text(schema.if_contains("type"))) schema["format"] = "password";
  if (json::value* items = schema.if_contains("additionalProperties"); items != nullptr && items->is_object())
    if (is_text(items->get_object().if_contains("type"))) items->get_object()["format"] = "password";
}

}  // namespace records

// Reads a record from a request body: the record, or the list of failing fields.
template <class Record>
std::variant<Record, boost::json::array> read_record(const boost::json::value& body) {
  namespace json = boost::json;
  json::array errors;
  if (!body.is_object()) {
    // A body that is not an object may still hold a secret's text (["sk-..."]).
    const json::value input = records::has_secrets<Record>() ? json::value(json::string(records::kHiddenInput)) : body;
    errors.push_back(records::field_error("model_attributes_type", json::array{"body"},
                                          "Input should be a valid dictionary or object to extract fields from", input));
    return errors;
  }
  const auto& object = body.get_object();
  Record record{};
  boost::mp11::mp_for_each<boost::describe::describe_members<Record, boost::describe::mod_public>>([&](auto member) {
    json::array loc{"body", member.name};
    if (const json::value* in = object.if_contains(member.name)) {
      const std::size_t before = errors.size();
      records::read(*in, record.*member.pointer, loc, errors);
      using Field = std::remove_cvref_t<decltype(record.*member.pointer)>;
      if constexpr (records::bounded<Field>)
        if (auto most = records::max_length<Record>(member.name); most && errors.size() == before)
          records::check_length(record.*member.pointer, *most, loc, *in, errors);
    } else if (records::is_required<Record>(member.name)) {
      errors.push_back(records::field_error("missing", loc, "Field required", nullptr));
    }
  });
  // A record may hold checks of its own beyond the field types, run once every field was read:
  //   static void check(const Record&, json::array& errors);
  if constexpr (requires(const Record& r, json::array& e) { Record::check(r, e); })
    if (errors.empty()) Record::check(record, errors);
  records::hide_secret_inputs<Record>(errors);
  if (!errors.empty()) return errors;
  return record;
}

// The JSON Schema of a record, from the same description the reader uses.
template <class Record>
boost::json::object record_schema() {
  namespace json = boost::json;
  json::object properties;
  json::array required;
  const Record defaults{};
  boost::mp11::mp_for_each<boost::describe::describe_members<Record, boost::describe::mod_public>>([&](auto member) {
    using Field = std::remove_cvref_t<decltype(defaults.*member.pointer)>;
    json::object field = records::Schema<Field>::get();
    field["title"] = member.name;
    if constexpr (records::bounded<Field>)
      if (auto most = records::max_length<Record>(member.name)) records::add_length_schema<Field>(field, *most);
    if (records::is_secret<Record>(member.name)) records::mark_secret(field);
    if (records::is_required<Record>(member.name)) required.push_back(json::string(member.name));
    else field["default"] = records::default_json(defaults.*member.pointer);
    properties[member.name] = std::move(field);
  });
  json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  // A record whose fields take fixed values or have telling examples adds them here:
  //   static void document(boost::json::object& schema);
  if constexpr (requires(json::object& s) { Record::document(s); }) Record::document(schema);
  return schema;
}

template <class Record>
BodySpec record_body(std::string name) {
  BodySpec body_spec;
  body_spec.record_name = std::move(name);
  body_spec.read = [](const boost::json::value& body) -> std::variant<std::any, boost::json::array> {
    auto result = read_record<Record>(body);
    if (auto* errors = std::get_if<boost::json::array>(&result)) return std::move(*errors);
    return std::any(std::move(std::get<Record>(result)));
  };
  body_spec.schema = [] { return record_schema<Record>(); };
  return body_spec;
}

}  // namespace ostrel::http
