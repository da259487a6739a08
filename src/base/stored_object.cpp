/*
 * Parses stored JSON text into an object; invalid JSON or a non-object logs a warning naming
 * `what` and yields an empty object.
 */
#include "base/stored_object.hpp"

#include "base/json_text.hpp"

#include <spdlog/spdlog.h>

namespace ostrel::base {

boost::json::object stored_object(std::string_view text, std::string_view what) {
  boost::system::error_code ec;
  boost::json::value value = parse_json(text, ec);
  if (!ec && value.is_object()) return std::move(value.get_object());
  spdlog::warn("{} is {}; it is shown as {{}}", what, ec ? "not valid JSON" : "not a JSON object");
  return {};
}

}  // namespace ostrel::base
