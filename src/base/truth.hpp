#pragma once
// Whether a JSON value counts as true: false, null, 0, 0.0, "", [] and {} do not; everything
// else does. For the free JSON bodies whose switches take any value.
#include <boost/json/value.hpp>

namespace ostrel::base {

inline bool truthy(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return value.get_bool();
    case boost::json::kind::int64: return value.get_int64() != 0;
    case boost::json::kind::uint64: return value.get_uint64() != 0;
    case boost::json::kind::double_: return value.get_double() != 0.0;
    case boost::json::kind::string: return !value.get_string().empty();
    case boost::json::kind::array: return !value.get_array().empty();
    case boost::json::kind::object: return !value.get_object().empty();
  }
  return false;
}

}  // namespace ostrel::base
