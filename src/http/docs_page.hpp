#pragma once
// The interactive API page: GET /docs (Swagger UI over /openapi.json), its asset files, and
// GET /auth, the old login link, which keeps the token in the browser tab as the page does.
#include "http/router.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::http {

struct DocsOptions {
  std::filesystem::path assets_dir;          // the swagger-ui-dist files
  std::optional<std::string> access_token;   // absent: /auth checks nothing
  std::string token_location = "~/.ostrel/gateway-token";  // where the page tells the user to look
  std::string title = "Ostrel gateway API";
  std::string openapi_url = "/openapi.json";
};

// <folder of the running program>/swagger-ui
std::filesystem::path default_docs_assets_dir();

// GET / (leads to /docs), GET /docs, GET /docs/assets/{file} (files directly inside assets_dir
// only) and GET /auth.
std::vector<Route> docs_routes(DocsOptions options);

}  // namespace ostrel::http
