#pragma once
// An error a handler raises to answer with a given status and {"detail": detail}.
#include <boost/json/array.hpp>

#include <stdexcept>
#include <string>

namespace ostrel::http {

struct HttpError : std::runtime_error {
  unsigned status;
  std::string detail;
  HttpError(unsigned status_code, std::string detail_text)
      : std::runtime_error(detail_text), status(status_code), detail(std::move(detail_text)) {}
};

// Values a handler refuses after the body was read: answered 422 with the failing fields in the
// same {"detail": [{"type", "loc", "msg", "input"}, ...]} shape as the body reader's own.
struct ValidationError : std::runtime_error {
  boost::json::array errors;
  explicit ValidationError(boost::json::array failing)
      : std::runtime_error("request validation failed"), errors(std::move(failing)) {}
};

}  // namespace ostrel::http
