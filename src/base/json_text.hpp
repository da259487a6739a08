#pragma once
// The JSON writer: compact UTF-8 for HTTP answers, always well-formed (each ill-formed sequence in
// a text becomes U+FFFD), and an indented ASCII-only form for
// files people may open in an editor. Doubles are written in their shortest round-trip form;
// a double that is not finite (a number too large for one) is written as null, so every answer
// stays JSON a browser can parse. Also the reader of JSON texts that clients and users write.
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base {

// How deep arrays and objects may nest in a JSON text we read.
inline constexpr std::size_t kJsonDepthLimit = 64;

// Parses a JSON text, nested at most kJsonDepthLimit deep. Every number with a fraction or an
// exponent becomes the double nearest to it, so each double's written form reads back as the
// same double; integers are kept as int64 or uint64 while they fit. A number beyond a double's
// range becomes an infinite double (see non_finite_number_paths), one below it a zero.
boost::json::value parse_json(std::string_view text, boost::system::error_code& ec);

// Where a value holds a number that is not finite: per number, the keys and indices that lead
// to it from the top, in document order.
std::vector<boost::json::array> non_finite_number_paths(const boost::json::value& value);

// Whether a value holds a number that is not finite anywhere inside it.
bool has_non_finite_number(const boost::json::value& value);

// The text with each ill-formed UTF-8 sequence in it replaced by U+FFFD, as the JSON writer does:
// for text an answer carries outside a JSON body (a header's file name).
std::string well_formed_utf8(std::string_view text);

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

}  // namespace ostrel::base
