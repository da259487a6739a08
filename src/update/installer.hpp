#pragma once
// The installer: brings the newest release onto this installation with git and pip, checks the
// version a fresh interpreter now reports, pins the newest compatible release when pip kept the
// old one, and on success schedules the restart.
#include "update/updater.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

namespace ostrel::update {

// The apply's answer: {"success": ..., "previous_version", "steps", ...}. A command that fails is
// an answer, not an exception; a program that cannot be started (git missing) throws.
boost::asio::awaitable<boost::json::object> apply_update(Updater& updater);

}  // namespace ostrel::update
