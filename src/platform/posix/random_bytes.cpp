/*
 * Fills a buffer from the kernel's random generator through getrandom, calling it until every byte
 * is set.
 */
#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace ostrel::platform {

void fill_random(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot get random bytes from the operating system");
    }
    // A short read only moves the offset forward, and the loop asks again for the rest.
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace ostrel::platform
