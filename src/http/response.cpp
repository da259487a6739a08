/*
 * Builds the Response values the router and handlers return: JSON answers and `{"detail": …}`
 * errors, raw content with its media type, and file attachments. For an attachment, the download
 * name always goes into a quoted ASCII `filename`. When that fallback would lose or escape
 * anything, an RFC 5987 `filename*` carrying the full UTF-8 name is added as well. The overload
 * taking an already open file builds the same answer and then attaches the shared descriptor.
 */
#include "http/response.hpp"

#include "base/json_text.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/json/object.hpp>

#include <utility>

namespace ostrel::http {

const std::string* Response::header(std::string_view name) const {
  // Names compare case-insensitively, and the first match in insertion order wins, so a repeated
  // header yields its earliest value.
  for (const auto& [key, value] : headers)
    if (boost::beast::iequals(key, name)) return &value;
  return nullptr;
}

std::string body_too_large_detail(std::uint64_t limit) {
  // Only whole multiples of 1 MiB are written in MiB. 1048576 gives "1 MiB" and 67108864 gives "64
  // MiB", while 1572864 or 1000 are written in bytes.
  const bool mebibytes = limit >= (1u << 20) && limit % (1u << 20) == 0;
  const std::string size = mebibytes ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  return "Request body too large: at most " + size + " here";
}

Response error_response(unsigned status, std::string_view detail) {
  return json_response(boost::json::object{{"detail", detail}}, status);
}

Response json_response(const boost::json::value& value, unsigned status) {
  Response r;
  r.status = status;
  r.body = base::to_json(value);
  return r;
}

Response raw_response(std::string content, std::string content_type, unsigned status) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(content);
  return r;
}

namespace {

// RFC 5987 ext-value: UTF-8 with every byte outside attr-char percent-encoded.
std::string rfc5987_encode(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool attr_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (attr_char) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// A quoted-string fallback for old clients: ASCII only, quotes and backslashes escaped.
std::string ascii_quoted(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é" (two bytes) becomes a single "_".
      // Control bytes and 0x7F are dropped outright.
      if ((c & 0xC0) != 0x80) out += '_';  // one placeholder per non-ASCII character
    }
  }
  out += '"';
  return out;
}

}  // namespace

Response file_response(std::filesystem::path file, std::string_view download_name,
                       std::string content_type) {
  Response r;
  r.content_type = std::move(content_type);
  r.file = std::move(file);
  const std::string name = base::well_formed_utf8(download_name);
  bool plain = true;
  // Plain means the quoted form carries the name unchanged. A name such as `a"b` or `résumé.pdf`
  // is not plain and also gets `filename*`.
  for (unsigned char c : name) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  std::string disposition = "attachment; filename=" + ascii_quoted(name);
  if (!plain) disposition += "; filename*=UTF-8''" + rfc5987_encode(name);
  r.headers.emplace_back("Content-Disposition", std::move(disposition));
  return r;
}

Response file_response(std::shared_ptr<OpenFile> opened, std::filesystem::path file, std::string_view download_name,
                       std::string content_type) {
  Response r = file_response(std::move(file), download_name, std::move(content_type));
  // `file` stays set as well, so the answer still names the path while the server sends from
  // `opened`.
  r.opened = std::move(opened);
  return r;
}

}  // namespace ostrel::http
