#pragma once
// Errors a handler raises to answer with a given status and {"detail": ...}.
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

// Input that passed the body's declared types but that the service cannot take: answered 422
// with `errors` as the detail, in the shape of the router's own validation answers
// ({"type", "loc", "msg", "input"} per failing field).
struct ValidationError : std::runtime_error {
  boost::json::array errors;
  explicit ValidationError(boost::json::array failing)
      : std::runtime_error("invalid input"), errors(std::move(failing)) {}
};

}  // namespace ostrel::http
