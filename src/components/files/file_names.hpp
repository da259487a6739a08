#pragma once
// Limits of the names the gateway gives files and folders.
#include <cstddef>

namespace ostrel::files {

// The most bytes a file or folder name can have: NAME_MAX of Linux and macOS file systems, and
// NTFS's limit in UTF-16 units (never fewer than the bytes of an ASCII name).
inline constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace ostrel::files
