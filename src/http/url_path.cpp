/*
 * Splits URL paths into still-encoded segments and decodes percent escapes and query strings
 * through one shared decoder that differs only in whether "+" becomes a space. split_path and
 * first_path_segment return views into the caller's text, so their results live only as long as
 * that text; percent_decode and query_params return owned strings.
 */
#include "http/url_path.hpp"

namespace ostrel::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies byte by byte and turns each "%" followed by two hex digits into one byte: "a%2Fb" gives
// "a/b", while "%zz" or a "%4" at the very end is copied as it stands.
std::string decode(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += plus_is_space && c == '+' ? ' ' : c;
    }
  }
  return out;
}

}  // namespace

// Always yields at least one segment: "" and "/" each give {""}, and "//x" gives {"", "x"}.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string_view first_path_segment(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

std::string percent_decode(std::string_view raw) { return decode(raw, false); }

// Only the first "=" splits a piece, so "a=b=c" gives key "a" and value "b=c", and "=x" gives an
// empty key.
std::vector<std::pair<std::string, std::string>> query_params(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) params.emplace_back(decode(piece, true), std::string());
    else params.emplace_back(decode(piece.substr(0, eq), true), decode(piece.substr(eq + 1), true));
  }
  return params;
}

}  // namespace ostrel::http
