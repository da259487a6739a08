/*
 * Fills a buffer from the system's preferred generator with BCryptGenRandom, in chunks of at most
 * 2^30 bytes so that each length fits the ULONG argument.
 */
#include "platform/random_bytes.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace ostrel::platform {

void fill_random(std::span<unsigned char> out) {
  // BCryptGenRandom takes at most a ULONG at a time.
  for (std::size_t filled = 0; filled < out.size();) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + filled, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is a failure, and it is thrown as a system_category code.
    if (status < 0)
      throw std::system_error(static_cast<int>(status), std::system_category(),
                              "cannot get random bytes from the operating system");
    filled += n;
  }
}

}  // namespace ostrel::platform
