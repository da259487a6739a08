#pragma once
// Random bytes from the operating system, and SHA-256 from the system's libcrypto, opened on
// first use (an OAuth authorization is the only user: a gateway that never authorizes a
// connector does not map the library).
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::crypto {

// The operating system gave no random bytes, or libcrypto cannot be opened.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `count` bytes from the operating system's random source. Throws CryptoError.
std::string random_bytes(std::size_t count);

// The SHA-256 digest of `data`. Throws CryptoError.
std::array<unsigned char, 32> sha256(std::string_view data);

}  // namespace ostrel::crypto
