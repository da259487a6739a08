/*
 * Serves the interactive API page and its login. `docs_routes` builds one immutable DocsOptions
 * and shares it among the routes: GET /docs sends Swagger UI, or an install hint when its two
 * bundle files are absent; GET /docs/assets/{file} sends one file straight inside the asset
 * folder; GET /auth checks a query token and sends a page that stores it and moves on to /docs;
 * GET / redirects there. The inlined login script keeps the token in the tab's sessionStorage and
 * adds the Bearer header to same-origin requests made by the page.
 */
#include "base/constant_time.hpp"
#include "http/docs_page.hpp"

#include "http/request_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace ostrel::http {

namespace {

namespace fs = std::filesystem;

// Replaces the four characters that could end a double-quoted attribute or script string or open a
// tag; the apostrophe passes unchanged. Example: a<"b" becomes a&lt;&quot;b&quot;.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The error_code keeps a missing or unreadable folder from throwing: either file absent gives
// false, and the page falls back to the install hint.
bool assets_present(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "swagger-ui-bundle.js", ec) && fs::is_regular_file(dir / "swagger-ui.css", ec);
}

// The login of the page: the token lives in this tab's sessionStorage, which belongs to the
// gateway's own origin (scheme, host and port), never in a cookie, which browsers would send to
// every other server on this host too. It arrives in the address's fragment ("#token=…", never
// sent to a server, logged or passed on as a referrer), from /auth, or typed into the form; the
// request interceptor then adds "Authorization: Bearer" to the page's own-origin requests only.
constexpr std::string_view kLoginScript = R"(<script>
(function () {
  var key = "ostrel_token";
  function takeFromAddress() {
    var given = /(?:^#|&)token=([^&]*)/.exec(location.hash);
    if (!given) return false;
    sessionStorage.setItem(key, decodeURIComponent(given[1]));
    history.replaceState(null, "", location.pathname + location.search);
    return true;
  }
  takeFromAddress();
  function sameOrigin(url) { return new URL(url, location.href).origin === location.origin; }
  window.ostrelToken = function () { return sessionStorage.getItem(key); };
  window.ostrelAuthorize = function (request) {
    var token = window.ostrelToken();
    if (token && sameOrigin(request.url) && !request.headers.Authorization)
      request.headers.Authorization = "Bearer " + token;
    return request;
  };
  function show() {
    var token = window.ostrelToken();
    document.getElementById("ostrel-logged-in").hidden = !token;
    document.getElementById("ostrel-logged-out").hidden = !!token;
  }
  document.addEventListener("DOMContentLoaded", function () {
    document.getElementById("ostrel-login-form").addEventListener("submit", function (event) {
      event.preventDefault();
      var field = document.getElementById("ostrel-token");
      var token = field.value.trim();
      fetch("/api/status", {headers: {Authorization: "Bearer " + token}}).then(function (answer) {
        document.getElementById("ostrel-refused").hidden = answer.ok;
        if (answer.ok) { sessionStorage.setItem(key, token); field.value = ""; show(); }
      });
    });
    window.addEventListener("hashchange", function () { if (takeFromAddress()) show(); });
    document.getElementById("ostrel-logout").addEventListener("click", function () {
      sessionStorage.removeItem(key);
      show();
    });
    show();
  });
})();
</script>)";

// The doubled braces are literal braces for CSS and JavaScript; {3}, the login script, goes in
// unescaped as markup, while the title, URL and token location are escaped.
std::string swagger_page(const DocsOptions& o) {
  // The URL is written into a script as a JSON string; escape_html covers the quote and '<'.
  return fmt::format(R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<title>{0}</title>
<link rel="stylesheet" href="/docs/assets/swagger-ui.css">
<style>#ostrel-login {{font-family: sans-serif; padding: 0.6em 1.5em; background: #f4f4f4; border-bottom: 1px solid #ddd}}</style>
{3}
</head>
<body>
<div id="ostrel-login">
<p id="ostrel-logged-in" hidden>Logged in to this gateway in this tab. <button id="ostrel-logout" type="button">Log out</button></p>
<form id="ostrel-login-form"><p id="ostrel-logged-out" hidden>Not logged in: the API answers 401 until you do.
Paste the access token from <code>{2}</code> here
<input id="ostrel-token" type="password" autocomplete="off" size="40" aria-label="Access token"> <button type="submit">Log in</button>
or open this page as <code>/docs#token=&lt;token&gt;</code>. The token stays in this tab only.
<span id="ostrel-refused" hidden>That token was refused.</span></p></form>
</div>
<div id="swagger-ui"></div>
<script src="/docs/assets/swagger-ui-bundle.js"></script>
<script>
window.ui = SwaggerUIBundle({{url: "{1}", dom_id: "#swagger-ui", deepLinking: true, requestInterceptor: window.ostrelAuthorize}});
</script>
</body>
</html>
)",
                     html_escape(o.title), html_escape(o.openapi_url), html_escape(o.token_location), kLoginScript);
}

// The page old login links (/auth?token=…) lead to: it keeps the token the same way and opens
// the API page. The token was checked before this page is sent.
constexpr std::string_view kAuthPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<title>Logging in</title>
<script>
var token = new URLSearchParams(location.search).get("token");
if (token) sessionStorage.setItem("ostrel_token", token);
location.replace("/docs");
</script>
</head>
<body><p>Logging in… <a href="/docs">Open the API page</a>.</p></body>
</html>
)";

// {0}, the title, is used twice, as page title and heading; the folder shown is the one searched.
std::string missing_assets_page(const DocsOptions& o) {
  return fmt::format(R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>{0}</title></head>
<body>
<h1>{0}</h1>
<p>The interactive page needs Swagger UI (the npm package swagger-ui-dist), which is not installed beside
this program (looked in <code>{1}</code>).</p>
<p>In the source folder, run <code>make run</code>, or <code>bash scripts/fetch-docs-assets.sh build/web</code>
and build again; then reload this page.</p>
<p>The API description itself is at <a href="{2}">{2}</a>.</p>
</body>
</html>
)",
                     html_escape(o.title), html_escape(o.assets_dir.string()), html_escape(o.openapi_url));
}

// Matches the exact extension, so case counts: "app.min.js" gets the JavaScript type but "APP.JS"
// falls through to application/octet-stream.
std::string media_type(const fs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},     {".json", "application/json"},
      {".map", "application/json"},              {".png", "image/png"},
      {".svg", "image/svg+xml"},                 {".ico", "image/x-icon"},
  };
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

// A plain file name: no folders, no hidden files, nothing a path could be made of.
bool plain_file_name(std::string_view name) {
  // A leading dot refuses ".", ".." and hidden files, and '/' is outside the allowed set, so no
  // subfolder can be named. Example: "swagger-ui.css" passes; "../x" and "a/b" do not.
  return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
  });
}

// The file `name` directly inside `dir`, after links are resolved; nothing otherwise.
std::optional<fs::path> asset_file(const fs::path& dir, std::string_view name) {
  if (!plain_file_name(name)) return std::nullopt;
  std::error_code ec;
  // Both the folder and the file are resolved, so a link inside the folder that points elsewhere
  // resolves to another parent and is refused; a missing file makes canonical fail and also gives
  // nothing.
  fs::path root = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(root / std::string(name), ec);
  if (ec || file.parent_path() != root || !fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

// The skeleton shared by the routes in this file: a GET with path, name and description, marked
// own_response; each caller adds its handler and parameters.
Route own_response_route(std::string path, std::string name, std::string description) {
  Route r;
  r.method = Verb::get;
  r.path = std::move(path);
  r.name = std::move(name);
  r.result = Returns::own_response;
  r.description = std::move(description);
  return r;
}

Route docs_page_route(std::shared_ptr<const DocsOptions> o) {
  Route r = own_response_route("/docs", "docs_page", "Interactive page for the API description.");
  r.handler = [o](Call&) -> boost::asio::awaitable<Result> {
    // Checked on every request, so assets installed while the gateway runs show up on reload.
    std::string page = assets_present(o->assets_dir) ? swagger_page(*o) : missing_assets_page(*o);
    co_return raw_response(std::move(page), "text/html; charset=utf-8");
  };
  return r;
}

Route docs_asset_route(std::shared_ptr<const DocsOptions> o) {
  Route r = own_response_route("/docs/assets/{file}", "docs_asset", "A file of the interactive API page.");
  r.handler = [o](Call& call) -> boost::asio::awaitable<Result> {
    // Every refusal, from a bad name to a missing, outside or non-regular file, gets the same 404.
    auto file = asset_file(o->assets_dir, call.path("file"));
    if (!file) co_return error_response(404, "Not Found");
    Response answer;
    answer.content_type = media_type(*file);
    answer.file = std::move(*file);
    // Asset files may be cached for an hour; the page and the /auth answer set no such header.
    answer.headers.emplace_back("Cache-Control", "public, max-age=3600");
    co_return answer;
  };
  return r;
}

Route auth_route(std::shared_ptr<const DocsOptions> o) {
  Route r = own_response_route("/auth", "authenticate",
                                "Keeps the access token in this browser tab, then opens the API page.");
  r.params = {query_text("token")};
  r.handler = [o](Call& call) -> boost::asio::awaitable<Result> {
    // With no token configured, any or no token is accepted and the login page is sent; otherwise
    // a missing or different token gets not_authenticated with the place to find the right one,
    // compared in time that does not depend on where the strings differ.
    if (o->access_token) {
      auto given = call.text("token");
      if (!given || !base::constant_time_equal(*given, *o->access_token)) co_return not_authenticated(o->token_location);
    }
    Response answer = raw_response(std::string(kAuthPage), "text/html; charset=utf-8");
    // The address of this answer carries the token in its query, so the browser is told not to
    // store it.
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    co_return answer;
  };
  return r;
}

// The bare address leads to the API page, where the user can log in.
Route root_route() {
  Route r = own_response_route("/", "root", "Leads to the interactive API page.");
  r.handler = [](Call&) -> boost::asio::awaitable<Result> {
    Response answer;
    // 307 keeps the request's method; the content type is cleared because the answer has no body.
    answer.status = 307;
    answer.content_type.clear();
    answer.headers.emplace_back("Location", "/docs");
    co_return answer;
  };
  return r;
}

}  // namespace

fs::path default_docs_assets_dir() {
  std::error_code ec;
  // Resolves the running program through Linux's /proc/self/exe; if that fails the working folder
  // is used, and if that fails too the empty path leaves the relative "swagger-ui".
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path(ec) : exe.parent_path()) / "swagger-ui";
}

std::vector<Route> docs_routes(DocsOptions options) {
  // Three of the routes capture this one shared copy; the root route needs none of the options.
  auto o = std::make_shared<const DocsOptions>(std::move(options));
  return {root_route(), docs_page_route(o), docs_asset_route(o), auth_route(o)};
}

}  // namespace ostrel::http
