#pragma once
// Splitting and decoding of URL paths and query strings, shared by the router and the request
// guard so both see a request the same way.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http {

// "/a/b/" -> {"a", "b", ""}: the segments after the leading slash, still percent-encoded.
std::vector<std::string_view> split_path(std::string_view path);
// split_path(path).front() without building the list: "/api/status" -> "api".
std::string_view first_path_segment(std::string_view path);

// Percent-decodes one segment or value escape by escape: an escape that is not "%" and two hex
// digits stays as literal text, so it never takes the rest of the text with it.
std::string percent_decode(std::string_view raw);

// The parameters of a query string ("a=1&b=%zz&c"), each key and value decoded on its own
// ("+" is a space, an undecodable escape stays literal, a key without "=" has the value "").
// Empty pieces are dropped; the order is kept, repeats included.
std::vector<std::pair<std::string, std::string>> query_params(std::string_view query);

}  // namespace ostrel::http
