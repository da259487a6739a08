#pragma once
// Small text helpers shared by the parsers: the white space set that the
// Python packaging tools strip (every code point for which str.isspace() is
// true), ASCII case folding, and comparison of arbitrarily long decimal numbers.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::packaging::text {

// Byte length of the white-space code point starting at s[pos] (UTF-8), or 0.
std::size_t space_at(std::string_view s, std::size_t pos) noexcept;

// s without leading and trailing white space.
std::string_view strip(std::string_view s) noexcept;

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view s);

// Case-insensitive (ASCII) test that s[pos..] begins with word (given in lower case).
bool starts_with_nocase(std::string_view s, std::size_t pos, std::string_view word) noexcept;

// Digits with leading zeros removed ("0" for zero); input must be ASCII digits.
std::string trim_zeros(std::string_view digits);

// Whether UTF-8 text is made only of word characters as the Python packaging tools match them
// (letters, digits and other numeric characters of any script, and "_") and ".". Invalid UTF-8
// is not.
bool is_word_or_dot_text(std::string_view utf8);

// Unicode lower case of UTF-8 text, with the full mappings the Python tools apply ("İ" becomes
// "i" and a combining dot, a final "Σ" becomes "ς").
std::string unicode_lower(std::string_view utf8);

// Order of two numbers produced by trim_zeros.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) noexcept;

}  // namespace ostrel::packaging::text
