#pragma once
// JSON Schemas of the answers the workspace router builds itself (manifest, folder listing,
// file read) and of its other routes, so the API document describes what they return.
#include <boost/json/object.hpp>

namespace ostrel::gateway::workspace {

boost::json::object manifest_schema();
boost::json::object listing_schema();
boost::json::object file_read_schema();
boost::json::object file_created_schema();
boost::json::object file_deleted_schema();
boost::json::object info_schema();
boost::json::object dir_set_schema();
boost::json::object download_schema();

}  // namespace ostrel::gateway::workspace
