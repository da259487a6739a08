#pragma once
// Comparing a secret someone sent with the one kept: the time taken does not depend on where
// the two first differ, so timing tells nothing about the kept secret.
#include <cstddef>
#include <string_view>

namespace ostrel::base {

inline bool constant_time_equal(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

}  // namespace ostrel::base
