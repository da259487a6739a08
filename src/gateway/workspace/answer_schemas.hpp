#pragma once
// JSON Schemas of the answers the workspace router builds itself (manifest, folder listing,
// file read), so the API document describes what those routes return.
#include <boost/json/object.hpp>

namespace ostrel::gateway::workspace {

boost::json::object manifest_schema();
boost::json::object listing_schema();
boost::json::object file_read_schema();

}  // namespace ostrel::gateway::workspace
