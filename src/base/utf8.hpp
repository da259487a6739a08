#pragma once
// Reading UTF-8 one code point at a time, strictly (RFC 3629): no encoded surrogates, no overlong
// forms, nothing above U+10FFFF. The JSON writer and the packaging rules read text through it.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::base::utf8 {

// What decode answers for bytes that are not well-formed UTF-8.
inline constexpr char32_t kIllFormed = 0x110000;

// Decodes the UTF-8 sequence that starts with the non-ASCII byte s[i] and advances i past it.
// Bytes that are not well-formed are answered kIllFormed, and i then moves past the maximal
// subpart: the longest start of a well-formed sequence there is, or one byte when none is, so
// each stray run becomes exactly one U+FFFD, as Unicode's own converters do.
inline char32_t decode_non_ascii(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  int extra = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;        // below: an overlong form
    else if (lead == 0xED) high = 0x9F;  // above: a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;        // below: an overlong form
    else if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {  // a continuation byte, C0, C1 or F5..FF: never the start of a character
    ++i;
    return kIllFormed;
  }
  char32_t cp = lead & (0x3Fu >> extra);
  std::size_t k = i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    if (k >= s.size() || byte(k) < low || byte(k) > high) {
      i = k;
      return kIllFormed;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  i = k;
  return cp;
}

// The code point at s[i], any byte, advancing i past it.
inline char32_t decode(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  return decode_non_ascii(s, i);
}

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace ostrel::base::utf8
