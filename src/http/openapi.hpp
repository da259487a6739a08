#pragma once
// The OpenAPI 3.1 document of a route table: every route with its method, path, handler name,
// description, parameters, body schema and the schema of its declared result.
#include "http/router.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::http {

// With `token_location`, the document publishes the bearer scheme (where the token is, never the
// token) and requires it on every operation under /api and /ws, so an API page offers to
// authorize; without, the API takes no token. `description` (Markdown) introduces the API.
boost::json::object openapi_document(const Router& router, std::string_view title, std::string_view version,
                                     const std::optional<std::string>& token_location = std::nullopt,
                                     std::string_view description = {});

// GET /openapi.json serving the document of `documented`, built once on first use.
// `documented` must outlive the route.
Route openapi_route(const Router& documented, std::string title, std::string version,
                    std::optional<std::string> token_location = std::nullopt, std::string description = {});

}  // namespace ostrel::http
