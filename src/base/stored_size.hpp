#pragma once
// What is refused before it is stored because it could not be read back as written: a file of
// more bytes than its reader takes (the caps beside the reader in safe_read.hpp), or a value
// larger than such a value can sensibly be (a provider key of megabytes is no key). Thrown before
// anything is written or changed; the router answers it 413 with its text, which names the limit
// and never holds the content.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::base {

class TooLargeToStore : public std::length_error {
 public:
  // what(): "<what> is too large to store: 5242950 bytes, at most 4 MiB".
  TooLargeToStore(std::string_view what, std::uint64_t size, std::uint64_t limit);
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

// Throws TooLargeToStore naming `what` when `size` passes `limit`.
void check_storable(std::string_view what, std::uint64_t size, std::uint64_t limit);

// A size as people read it: "4 MiB", "8 KiB" for whole units, else "1000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace ostrel::base
