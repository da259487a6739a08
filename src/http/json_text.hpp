#pragma once
// The JSON writer: compact UTF-8 for HTTP answers, and an indented ASCII-only form for
// files people may open in an editor. Doubles are written in their shortest round-trip form;
// a double that is not finite (a number too large for one) is written as null, so every answer
// stays JSON a browser can parse. Also the reader of JSON texts that clients and users write.
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::http {

// How deep arrays and objects may nest in a JSON text we read.
inline constexpr std::size_t kJsonDepthLimit = 64;

// Parses a JSON text, nested at most kJsonDepthLimit deep. A number beyond a double's range
// becomes an infinite double (see has_non_finite_number).
boost::json::value parse_json(std::string_view text, boost::system::error_code& ec);

// Whether a value holds a number that is not finite anywhere inside it.
bool has_non_finite_number(const boost::json::value& value);

// Compact: {"a":1,"b":[true,null]} with non-ASCII text kept as UTF-8.
std::string to_json(const boost::json::value& value);

// The compact text of a value appended to `out`, as to_json writes it.
void append_json(std::string& out, const boost::json::value& value);

// The compact text of one string or one double appended to `out`, exactly as to_json writes it:
// for long answers written straight into text, without a tree of JSON values first.
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double number);

// Indented by two spaces, ", " / ": " separators as Python's json.dumps(indent=2) writes them,
// and every non-ASCII character escaped as \uXXXX (surrogate pairs above U+FFFF).
std::string to_json_file_text(const boost::json::value& value);

}  // namespace ostrel::http
