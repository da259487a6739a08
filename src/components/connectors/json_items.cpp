/*
 * Scans JSON text without building a value tree, by walking its characters, jumping over strings
 * and counting bracket depth. top_level_items splits an array or object into the raw text of its
 * direct items. split_member cuts one object member into its quoted key and its value text.
 * member_text combines the two to find one key's raw value. has_integer_beyond_64_bits spots
 * integer literals that an int64 or uint64 cannot hold.
 */
#include "components/connectors/json_items.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace ostrel::connectors {

namespace {

constexpr auto kNone = std::string_view::npos;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == kNone) return {};
  // Spans from the first to the last non-space character; text that is all spaces gives an empty
  // view.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Where the string that opens at text[at] (a quote) ends: just past its closing quote, or kNone.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // A backslash skips the character after it, so an escaped quote does not end the string.
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return kNone;
}

}  // namespace

bool has_integer_beyond_64_bits(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = string_end(text, i);
      // An unterminated string ends the scan with false.
      if (end == kNone) return false;
      i = end - 1;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Takes the longest run of number characters; npos from find_first_not_of is clamped to the
      // text's end.
      const std::size_t end = std::min(text.size(), text.find_first_not_of("0123456789+-.eE", i));
      const auto number = text.substr(i, end - i);
      i = end - 1;
      // Literals with a fraction or an exponent are not integers and are skipped.
      if (number.find_first_of(".eE") != kNone) continue;
      std::int64_t signed_value = 0;
      std::uint64_t unsigned_value = 0;
      const char* last = number.data() + number.size();
      // A leading minus is read as int64, anything else as uint64: 18446744073709551615 fits,
      // 18446744073709551616 does not, and neither does -9223372036854775809.
      const bool fits = number.front() == '-' ? std::from_chars(number.data(), last, signed_value).ec == std::errc()
                                              : std::from_chars(number.data(), last, unsigned_value).ec == std::errc();
      if (!fits) return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string_view>> top_level_items(std::string_view text) {
  text = trim(text);
  // Needs at least the two brackets; "[]" passes and gives an empty list.
  if (text.size() < 2) return std::nullopt;
  const char open = text.front();
  if ((open != '[' && open != '{') || text.back() != (open == '[' ? ']' : '}')) return std::nullopt;
  const std::size_t inner_end = text.size() - 1;
  std::vector<std::string_view> items;
  std::size_t depth = 0, start = 1;
  for (std::size_t i = 1; i < inner_end; ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = string_end(text, i);
      // A string that runs into the closing bracket means the brackets do not hold it.
      if (end == kNone || end > inner_end) return std::nullopt;
      i = end - 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c == ',' && depth == 0) {
      // A comma splits items only at depth 0, so in [1,[2,3],{"a":4}] the items are 1, [2,3] and
      // {"a":4}.
      items.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  const auto last = trim(text.substr(start, inner_end - start));
  // An empty remainder is added only when earlier items exist, so "[]" yields no items while
  // "[1,]" yields "1" and an empty item.
  if (!last.empty() || !items.empty()) items.push_back(last);
  return items;
}

std::optional<std::pair<std::string_view, std::string_view>> split_member(std::string_view member) {
  if (member.empty() || member.front() != '"') return std::nullopt;
  const std::size_t key_end = string_end(member, 0);
  if (key_end == kNone) return std::nullopt;
  const auto rest = trim(member.substr(key_end));
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  // The key keeps its quotes and escapes as written; the value is trimmed raw text.
  return std::pair{member.substr(0, key_end), trim(rest.substr(1))};
}

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  const auto members = top_level_items(text);
  // Only an object qualifies; front() is valid here because any text that parsed has at least two
  // characters.
  if (!members || trim(text).front() != '{') return std::nullopt;
  for (const auto member : *members) {
    const auto split = split_member(member);
    // The key is compared as written between its quotes, with escapes left in, and the first
    // member that matches wins.
    if (split && split->first.size() == key.size() + 2 && split->first.substr(1, key.size()) == key) return split->second;
  }
  return std::nullopt;
}

}  // namespace ostrel::connectors
