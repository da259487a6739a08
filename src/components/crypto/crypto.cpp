/*
 * Provides random bytes from the platform source and SHA-256 digests computed by libcrypto. The
 * library is opened with dlopen at run time rather than linked. The library and its SHA256 symbol
 * are looked up once per process, and a failed lookup is remembered and thrown as CryptoError on
 * every later call.
 */
#include "components/crypto/crypto.hpp"

#include "platform/random_bytes.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace ostrel::crypto {

namespace {

// libcrypto's one-shot digest: unsigned char* SHA256(const unsigned char*, size_t, unsigned char*).
using Sha256Function = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);

// std::call_once makes the lookup run once even when several threads arrive together. The cached
// pointer or failure text then serves every call.
Sha256Function sha256_function() {
  static std::once_flag once;
  static Sha256Function function = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      failure = std::string("cannot open the cryptography library: ") + ::dlerror();
      return;
    }
    function = reinterpret_cast<Sha256Function>(::dlsym(library, "SHA256"));
    if (!function) failure = "the cryptography library lacks SHA256";
  });
  if (!function) throw CryptoError(failure);
  return function;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  try {
    // The platform's std::system_error is rethrown as CryptoError with the system's message.
    platform::fill_random({reinterpret_cast<unsigned char*>(bytes.data()), count});
  } catch (const std::system_error& e) {
    throw CryptoError(std::string("The system gave no random bytes: ") + e.code().message());
  }
  return bytes;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  // SHA256 writes exactly 32 bytes into digest, which matches the array size.
  sha256_function()(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

}  // namespace ostrel::crypto
