#pragma once
// Truth of a JSON value as the API takes it: false, null, 0, 0.0, "", [] and {} are false;
// everything else (the text "false" included) is true.
#include <boost/json/value.hpp>

namespace ostrel::gateway::routes {

inline bool is_truthy(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return v.get_bool();
    case boost::json::kind::int64: return v.get_int64() != 0;
    case boost::json::kind::uint64: return v.get_uint64() != 0;
    case boost::json::kind::double_: return v.get_double() != 0.0;
    case boost::json::kind::string: return !v.get_string().empty();
    case boost::json::kind::array: return !v.get_array().empty();
    case boost::json::kind::object: return !v.get_object().empty();
  }
  return true;
}

}  // namespace ostrel::gateway::routes
