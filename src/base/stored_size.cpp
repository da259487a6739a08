/*
 * Formats byte counts for people and builds the refusal that check_storable throws when a size
 * passes its limit. The message gives the size in exact bytes and the limit through size_text.
 */
#include "base/stored_size.hpp"

namespace ostrel::base {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  // MiB is tried before KiB, so 4194304 reads "4 MiB", not "4096 KiB". 1536 is neither a whole MiB
  // nor a whole KiB count, so it reads "1536 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

TooLargeToStore::TooLargeToStore(std::string_view what, std::uint64_t size, std::uint64_t limit)
    : std::length_error(std::string(what) + " is too large to store: " + std::to_string(size) + " bytes, at most " +
                        size_text(limit)),
      limit_(limit) {}

void check_storable(std::string_view what, std::uint64_t size, std::uint64_t limit) {
  if (size > limit) throw TooLargeToStore(what, size, limit);
}

}  // namespace ostrel::base
