#pragma once
// The few Unicode facts the packaging rules need (character classes, full lower-casing), from
// tables generated at build time out of the Unicode Character Database (Debian's unicode-data),
// so every platform answers the same without a Unicode library at run time.
#include <string>
#include <string_view>

namespace ostrel::packaging::unicode {

// True when the code point is a letter (categories Lu, Ll, Lt, Lm, Lo) or has a numeric type.
bool is_letter_or_numeric(char32_t code_point);

// The full lower-case mapping of UTF-8 text in the root locale ("İ" becomes "i̇", a final "Σ"
// becomes "ς"). Bytes that are not well-formed UTF-8 are kept as they are.
std::string lower(std::string_view utf8);

}  // namespace ostrel::packaging::unicode
