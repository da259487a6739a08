/*
 * Stateless helpers used by the connectors: turning JSON values into setting texts, parsing
 * service answers into objects, masking secrets in outgoing texts, and encoding bytes as base64 or
 * base64url.
 */
#include "components/connectors/connector_support.hpp"

#include "base/json_text.hpp"

#include <cstdint>

namespace ostrel::connectors {
namespace json = boost::json;

// Doubles, booleans, null, arrays and objects all give "": 42 gives "42", 4.5 gives "".
std::string text_of(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  return "";
}

std::optional<json::object> parse_object(std::string_view body) {
  boost::system::error_code ec;
  json::value parsed = base::parse_json(body, ec);
  // A parse error and a non-object answer both give nullopt; the caller cannot tell them apart.
  if (ec || !parsed.is_object()) return std::nullopt;
  return std::move(parsed.get_object());
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes just past the four-character mask, so a mask is never rescanned: secret
    // "ab" in "abab" gives "********".
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
      text.replace(at, secret.size(), "****");
  }
  return text;
}

json::object failure(std::string text) { return json::object{{"success", false}, {"error", std::move(text)}}; }

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes become 4 characters, a partial last group rounded up: 5 bytes give 8
  // characters.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // In a last group of 1 or 2 bytes the missing bytes count as zero and the missing characters
    // become '='; "M" encodes as "TQ==".
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  // Padding is stripped first, then '+' and '/' become '-' and '_'.
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

}  // namespace ostrel::connectors
