#pragma once
// The few Unicode facts the packaging rules need (character classes, full lower-casing), taken
// from ICU's common library. The library is opened on first use, not at start: most runs of the
// gateway never compare a project name, and a library mapped at start costs memory all day.
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::packaging::unicode {

// ICU could not be opened (not installed, or another major version than the one built against).
class UnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the code point is a letter (categories Lu, Ll, Lt, Lm, Lo) or has a numeric type.
bool is_letter_or_numeric(int code_point);

// The full lower-case mapping of UTF-8 text in the root locale ("İ" becomes "i̇").
std::string lower(std::string_view utf8);

}  // namespace ostrel::packaging::unicode
