#pragma once
// Typed records (plain structs described with Boost.Describe, as the request records are) written
// straight to compact JSON text, members in their declared order. For answers that every open tab
// polls: no tree of JSON values is built, and member names, known when compiled, need no escaping.
// The same text as to_json(boost::json::value_from(record)), which callers wanting a value use.
#include "base/json_text.hpp"
#include "base/record_traits.hpp"

#include <boost/describe/members.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::http {

template <class T>
void append_json_record(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    base::append_json_number(out, value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    base::append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    base::append_json(out, value);
  } else if constexpr (base::is_optional<T>::value) {
    if (value) append_json_record(out, *value);
    else out += "null";
  } else if constexpr (base::is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      append_json_record(out, value[i]);
    }
    out += ']';
  } else {
    static_assert(boost::describe::has_describe_members<T>::value, "a record must be described");
    out += '{';
    bool first = true;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto member) {
      out += first ? "\"" : ",\"";
      first = false;
      out += member.name;  // an identifier: nothing to escape
      out += "\":";
      append_json_record(out, value.*member.pointer);
    });
    out += '}';
  }
}

template <class T>
std::string json_record_text(const T& record) {
  std::string out;
  out.reserve(1024);
  append_json_record(out, record);
  return out;
}

}  // namespace ostrel::http
