/*
 * Holds the two checks used to turn file bytes into text for clients: valid_utf8 decides whether
 * the bytes may go out as they are, and base64 encodes them when they may not.
 */
#include "gateway/workspace/file_text.hpp"

namespace ostrel::gateway::workspace {

bool valid_utf8(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = at(i);
    if (c < 0x80) { ++i; continue; }
    std::size_t extra;
    // Each lead byte fixes how many continuation bytes follow. Where needed, the lead byte also
    // narrows the second byte's range, which is how overlong forms, surrogates and values beyond
    // U+10FFFF are refused; later continuation bytes need only the 10xxxxxx pattern.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c == 0xE0) { extra = 2; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) extra = 2;
    else if (c == 0xED) { extra = 2; hi = 0x9F; }
    else if (c == 0xF0) { extra = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) extra = 3;
    else if (c == 0xF4) { extra = 3; hi = 0x8F; }
    else return false;
    if (i + extra >= s.size()) return false;  // cut short
    if (at(i + 1) < lo || at(i + 1) > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k)
      if ((at(i + k) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // One or two leftover bytes give two or three digits, padded to four: "a" ends in "==", and "ab"
  // ends in a single "=".
  if (std::size_t left = bytes.size() - i; left > 0) {
    unsigned v = b(i) << 16 | (left == 2 ? b(i + 1) << 8 : 0);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += left == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ostrel::gateway::workspace
