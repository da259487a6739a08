#pragma once
// Reads the structure of a JSON text without reading its values, so that a list from outside
// whose one item cannot be read (nested too deep, an unpaired surrogate escape, bytes that are not
// UTF-8) can still be read item by item and the bad item set aside.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::connectors {

// The texts of the items of a JSON array (`[...]`) or the members of an object (`{...}`, each
// `"key": value`), at the top level, trimmed. Nothing when `text` is neither or its strings or
// brackets do not close.
std::optional<std::vector<std::string_view>> top_level_items(std::string_view text);

// A member's key text, quotes included and escapes left as they are, and its value's text.
// Nothing when `member` does not begin with a string followed by a colon.
std::optional<std::pair<std::string_view, std::string_view>> split_member(std::string_view member);

// The text of the value of the member named `key` (written without escapes) of the object `text`,
// or nothing.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

// Whether the JSON text `text` writes an integer (a number without fraction or exponent) beyond
// 64 bits, which reads back only as the nearest double.
bool has_integer_beyond_64_bits(std::string_view text);

}  // namespace ostrel::connectors
