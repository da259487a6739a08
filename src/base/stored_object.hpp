#pragma once
// A JSON object kept as text in a store (a checkpoint's state, an audit entry's details). What
// is read back is always an object: text that is not JSON, or JSON of another kind, is read as
// {} with a warning naming `what`, so no answer passes on a value its schema does not allow.
#include <boost/json/object.hpp>

#include <string_view>

namespace ostrel::base {

boost::json::object stored_object(std::string_view text, std::string_view what);

}  // namespace ostrel::base
