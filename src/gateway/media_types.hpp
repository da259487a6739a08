#pragma once
// The media type a downloaded file is sent with, from its name.
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gateway {

// From the name's extension; application/octet-stream when it tells nothing.
std::string media_type_of(std::string_view name);

// Every media type media_type_of gives, each once.
std::vector<std::string> media_types_served();

}  // namespace ostrel::gateway
