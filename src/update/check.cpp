#include "update/check.hpp"

#include "components/net/http_client.hpp"
#include "components/net/url_mask.hpp"

#include <boost/json/parse.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace ostrel::update {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// The index document of the project. A status outside 2xx other than 404 is an error, a
// redirect included; 404 answers nothing (the project is not published).
boost::asio::awaitable<std::optional<json::value>> fetch_index(Updater& updater, std::chrono::milliseconds timeout) {
  const auto& installation = updater.installation();
  net::HttpRequest request{.url = installation.pypi_url + "/pypi/" + kPypiPackage + "/json", .timeout = timeout,
                           .max_response_bytes = kIndexAnswerCap};
  request.follow_redirects = false;  // a redirect is an answer outside 2xx, hence an error
  auto response = co_await net::fetch(std::move(request));
  if (response.status == 404) co_return std::nullopt;
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error("The package index answered HTTP status " + std::to_string(response.status));
  co_return co_await base::run_blocking(updater.pool(), [&] { return json::parse(response.body); });
}

// The release record's four members, "" when missing or not a text; null is passed on. Unchanged
// when the record cannot be had.
struct ReleaseNotes {
  json::value name = json::string();
  json::value notes = json::string();
  json::value url = json::string();
  json::value published_at = json::string();
};

boost::asio::awaitable<void> read_release_notes(Updater& updater, const std::string& version, ReleaseNotes& into) {
  const auto& installation = updater.installation();
  try {
    net::HttpRequest request{.url = installation.github_api_url + "/repos/" + kRepo + "/releases/tags/v" + version,
                             .timeout = 5s};
    request.headers.emplace_back("Accept", "application/vnd.github+json");
    request.follow_redirects = false;  // only a 200 of this very address is the record
    auto response = co_await net::fetch(std::move(request));
    if (response.status != 200) co_return;
    json::value record = json::parse(response.body);
    const json::object& fields = record.as_object();
    auto member = [&](const char* key) {
      const json::value* value = fields.if_contains(key);
      return value && (value->is_string() || value->is_null()) ? *value : json::value(json::string());
    };
    into.name = member("name");
    into.notes = member("body");
    into.url = member("html_url");
    into.published_at = member("published_at");
  } catch (const std::exception&) {
    // Release notes are a courtesy: without them the banner still shows the version.
  }
}

}  // namespace

std::string project_page_url(const Installation& installation, const std::string& version) {
  return installation.pypi_url + "/project/" + kPypiPackage + "/" + version + "/";
}

boost::asio::awaitable<json::object> check_for_update(Updater& updater, std::optional<std::string> dismissed_version) {
  const std::string& installed = updater.installation().version;
  try {
    auto index = co_await fetch_index(updater, 10s);
    if (!index) co_return json::object{{"update_available", false}, {"current_version", installed}, {"latest_version", installed}};

    const json::value& document = *index;
    json::value published(installed);
    if (const auto* info = document.as_object().if_contains("info")) {
      if (const auto* version = info->as_object().if_contains("version")) published = *version;
    }
    // The newest release with a wheel for this interpreter and platform, else the published one.
    auto compatible = co_await base::run_blocking(updater.pool(), [&] {
      return packaging::latest_compatible_release_version(document, nullptr, nullptr, updater.running());
    });
    const json::value latest = compatible && !compatible->empty() ? json::value(*compatible) : published;
    const bool update_available = packaging::version_newer_value(latest, json::value(installed));
    const std::string latest_text(latest.as_string());

    ReleaseNotes release;
    if (update_available) co_await read_release_notes(updater, latest_text, release);
    if (release.url.is_null() || (release.url.is_string() && release.url.get_string().empty()))
      release.url = project_page_url(updater.installation(), latest_text);
    // The index's address may carry a password (a private mirror): it is used, never shown.
    if (release.url.is_string()) release.url = net::mask_url_password(release.url.get_string());

    co_return json::object{{"update_available", update_available},
                           {"dismissed", dismissed_version && *dismissed_version == latest_text},
                           {"current_version", installed},
                           {"latest_version", latest},
                           {"release_name", release.name},
                           {"release_notes", release.notes},
                           {"release_url", release.url},
                           {"published_at", release.published_at}};
  } catch (const std::exception& e) {
    co_return json::object{{"update_available", false},
                           {"current_version", installed},
                           {"latest_version", installed},
                           {"error", e.what()}};
  }
}

}  // namespace ostrel::update
