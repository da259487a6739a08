#pragma once
// Replacing a file whole: a reader, or the file after a crash, holds either the old content or the
// new one, never a mix.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace ostrel::files {

// Writes `bytes` to a temporary file in the folder of `file` (which must exist), syncs it, gives it
// `mode` and renames it over `file`, then syncs the folder. Throws std::system_error naming the
// step that failed; the temporary file is removed then.
void write_atomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

}  // namespace ostrel::files
