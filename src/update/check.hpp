#pragma once
// The update check: is a newer release installable here, and what do its release notes say.
#include "update/updater.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace ostrel::update {

// The check's answer in one of its three shapes (normal, unpublished, failure). A failure to
// reach the package index is an answer with "error", never an exception. `dismissed_version` is
// the version whose banner the user dismissed, absent when there is no configuration.
boost::asio::awaitable<boost::json::object> check_for_update(Updater& updater,
                                                             std::optional<std::string> dismissed_version);

// The package index's page of one release: ".../project/ostrel-ai/<version>/".
std::string project_page_url(const Installation& installation, const std::string& version);

}  // namespace ostrel::update
