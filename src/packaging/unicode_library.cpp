/*
 * Answers character-class and lower-case questions from generated sorted tables. Class tests
 * binary-search range tables; lower casing walks UTF-8 text and chooses per code point: capital
 * sigma by its context, then the multi-character special mappings, then the one-to-one mappings,
 * else the code point unchanged.
 */
#include "packaging/unicode_library.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace ostrel::packaging::unicode {

namespace {

struct CodePointRange {
  char32_t first, last;
};
struct SimpleLowerCase {
  char32_t from, to;
};
struct SpecialLowerCase {
  char32_t from;
  std::array<char32_t, 3> to;  // unused places are zero
};

#include "unicode_tables.inc"

// The table must be sorted by first with no overlaps. upper_bound finds the first range starting
// after cp, so only the range before it can hold cp; with ranges {0x41,0x5A},{0x61,0x7A} and cp
// 0x62, the second range is checked and 0x62 <= 0x7A holds.
bool in(std::span<const CodePointRange> table, char32_t cp) {
  auto after = std::upper_bound(table.begin(), table.end(), cp,
                                [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return after != table.begin() && cp <= std::prev(after)->last;
}

constexpr char32_t kCapitalSigma = 0x3A3, kSmallSigma = 0x3C3, kFinalSigma = 0x3C2;

// Final_Sigma: a capital sigma after a cased letter (case-ignorable characters between allowed)
// and not before one ends a word, so it becomes the final form.
bool ends_a_word(std::string_view text, std::size_t before, std::size_t after) {
  bool cased_before = false;
  // Scans from the start of the text up to the sigma, keeping the verdict of the last character
  // that is not case-ignorable; none at all means not cased.
  for (std::size_t i = 0; i < before;) {  // the last character that is not case-ignorable
    const char32_t cp = base::utf8::decode(text, i);
    if (in(kCaseIgnorable, cp)) continue;
    cased_before = in(kCased, cp);
  }
  if (!cased_before) return false;
  // The first character after the sigma that is not case-ignorable decides; reaching the end of
  // the text counts as ending a word.
  for (std::size_t i = after; i < text.size();) {
    const char32_t cp = base::utf8::decode(text, i);
    if (in(kCaseIgnorable, cp)) continue;
    return !in(kCased, cp);
  }
  return true;
}

}  // namespace

bool is_letter_or_numeric(char32_t code_point) { return in(kLetterOrNumeric, code_point); }

std::string lower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t cp = base::utf8::decode(utf8, i);
    // decode has already advanced i past the bad bytes, so they are copied through unchanged and
    // the loop goes on.
    if (cp == base::utf8::kIllFormed) {
      out.append(utf8.substr(start, i - start));
      continue;
    }
    if (cp == kCapitalSigma) {
      base::utf8::append(out, ends_a_word(utf8, start, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    // The special table is searched before the simple one, so an entry there wins over any
    // one-to-one mapping for the same code point.
    auto special = std::lower_bound(std::begin(kSpecialLower), std::end(kSpecialLower), cp,
                                    [](const SpecialLowerCase& m, char32_t c) { return m.from < c; });
    if (special != std::end(kSpecialLower) && special->from == cp) {
      for (char32_t to : special->to)
        if (to != 0) base::utf8::append(out, to);
      continue;
    }
    auto simple = std::lower_bound(std::begin(kSimpleLower), std::end(kSimpleLower), cp,
                                   [](const SimpleLowerCase& m, char32_t c) { return m.from < c; });
    base::utf8::append(out, simple != std::end(kSimpleLower) && simple->from == cp ? simple->to : cp);
  }
  return out;
}

}  // namespace ostrel::packaging::unicode
