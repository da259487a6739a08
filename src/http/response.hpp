#pragma once
// The answer the router hands to the server: a status, headers and either a text body
// or a file that the server streams from disk.
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http {

class OpenFile;

struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, in order
  std::string body;                                          // used when `file` is empty
  std::optional<std::filesystem::path> file;                 // streamed from disk when set
  // The file already open, when the handler opened it: sent from this descriptor, so what `file`
  // names by the time the answer is sent does not matter.
  std::shared_ptr<OpenFile> opened;

  const std::string* header(std::string_view name) const;
};

// {"detail": detail} with the given status.
Response error_response(unsigned status, std::string_view detail);
// The 413 detail naming a body limit: "Request body too large: at most 1 MiB here".
std::string body_too_large_detail(std::uint64_t limit);
// A compact JSON answer.
Response json_response(const boost::json::value& value, unsigned status = 200);
// Raw content with its media type.
Response raw_response(std::string content, std::string content_type, unsigned status = 200);
// A file sent as an attachment named `download_name` (RFC 6266 / RFC 5987 Content-Disposition).
Response file_response(std::filesystem::path file, std::string_view download_name,
                       std::string content_type);
// The same for a file the handler has open (`file` is its path, for the record).
Response file_response(std::shared_ptr<OpenFile> opened, std::filesystem::path file, std::string_view download_name,
                       std::string content_type);

}  // namespace ostrel::http
