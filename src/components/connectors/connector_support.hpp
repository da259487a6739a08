#pragma once
// Small helpers the connectors share: texts of JSON values, answers of the services, base64,
// and keeping secrets out of every text that leaves a connector.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::connectors {

// A setting's text: a JSON text as it is, an integer in decimal ("chat_id": 42); otherwise "".
std::string text_of(const boost::json::value& value);

// The answer of a service as a JSON object, or nothing when it is not one.
std::optional<boost::json::object> parse_object(std::string_view body);

// `text` with every occurrence of each non-empty secret replaced by "****".
std::string redact(std::string text, const std::vector<std::string>& secrets);

// {"success": false, "error": text}
boost::json::object failure(std::string text);

// Standard base64 (RFC 4648, padded) and its URL-safe form without padding.
std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes);

}  // namespace ostrel::connectors
