#pragma once
// What the API document shows of each route beside the route table: the group it belongs to,
// what it does in a few words, and the error answers it can give, with this gateway's texts.
#include "http/router.hpp"

#include <optional>
#include <string>

namespace ostrel::gateway {

// Fills in group, summary and error answers of every route of `api` (mounted under /api).
// A route the guide does not know is a programming error: the document would show it ungrouped.
void describe_api_routes(http::Router& api);

// How the API is reached, introducing the API document (Markdown): the token, the live updates
// socket /ws and its messages. Without `token_location` the gateway takes no token.
std::string api_introduction(const std::optional<std::string>& token_location);

}  // namespace ostrel::gateway
