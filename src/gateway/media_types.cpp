/*
 * Finds a file's media type from its name's extension with one fixed table, and lists the distinct
 * types that table can give so the attachment answer can declare them. Both functions walk the
 * same kTypes table, so a new entry changes the lookup and the declared list together. A name with
 * no usable extension gets application/octet-stream, which is also the last entry of the list.
 */
#include "gateway/media_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace ostrel::gateway {

namespace {

// The fallback type. It is not in the table, so media_types_served adds it on its own.
constexpr std::string_view kUnknown = "application/octet-stream";

// File name extension -> media type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kTypes{{
    {"txt", "text/plain"},         {"md", "text/markdown"},       {"csv", "text/csv"},
    {"html", "text/html"},         {"htm", "text/html"},          {"css", "text/css"},
    {"js", "text/javascript"},     {"mjs", "text/javascript"},    {"json", "application/json"},
    {"xml", "application/xml"},    {"pdf", "application/pdf"},    {"zip", "application/zip"},
    {"gz", "application/gzip"},    {"tar", "application/x-tar"},  {"png", "image/png"},
    {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
    {"webp", "image/webp"},        {"svg", "image/svg+xml"},      {"ico", "image/vnd.microsoft.icon"},
    {"bmp", "image/bmp"},          {"tif", "image/tiff"},         {"tiff", "image/tiff"},
    {"mp3", "audio/mpeg"},         {"wav", "audio/x-wav"},        {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},          {"webm", "video/webm"},        {"mov", "video/quicktime"},
    {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},       {"sh", "application/x-sh"},    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
}};

}  // namespace

// The last dot starts the extension: "backup.tar.gz" gives "gz", so application/gzip. A dot only
// at position 0, as in ".bashrc", gives the fallback. So does a trailing dot, as in "report.",
// whose empty extension matches no entry.
std::string media_type_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(kUnknown);
  std::string ext(name.substr(dot + 1));
  // Lowercases the extension so "PHOTO.JPG" finds "jpg". The unsigned char parameter keeps tolower
  // defined for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // A linear scan over all 40 entries; the first entry whose extension matches wins.
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return std::string(kUnknown);
}

// Keeps each type's first appearance in table order, so html and htm add text/html once.
std::vector<std::string> media_types_served() {
  std::vector<std::string> out;
  for (const auto& [e, type] : kTypes)
    if (std::find(out.begin(), out.end(), type) == out.end()) out.emplace_back(type);
  out.emplace_back(kUnknown);
  return out;
}

}  // namespace ostrel::gateway
