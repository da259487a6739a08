#pragma once
// Whole-file replacement that a crash or a concurrent reader never sees half done.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace ostrel::files {

// Replaces `file` with `text`: a temporary file in the same folder is created with `mode`,
// written, synced and renamed over `file`, and the folder is synced. A link at `file` is
// replaced itself, not followed (resolve it first to write through it). The folder must exist.
// Throws std::system_error naming the file; the temporary file is removed on failure.
void write_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode);

}  // namespace ostrel::files
