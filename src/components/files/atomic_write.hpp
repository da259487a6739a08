#pragma once
// Replacing a file whole: a reader, or the file after a crash, holds either the old content or the
// new one, never a mix.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace ostrel::files {

// Writes `bytes` to a temporary file in the folder of `file` (which must exist), syncs it, gives it
// `mode` and renames it over `file`, then syncs the folder. Throws std::system_error naming the
// step that failed; the temporary file is removed then.
// `max_bytes` is the cap the file's reader reads it with: more bytes are refused before anything
// is written (base::TooLargeToStore), so nothing is stored that the next start could not read.
void write_atomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                      std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Whether `name` is that of a temporary file write_atomically makes: ".<file name>.tmp-XXXXXX",
// the X's six letters or digits.
bool is_temporary_name(std::string_view name);

enum class ModeRule {
  exact,          // the file gets `mode` whatever the umask
  umask_applies,  // `mode` as for any new file: the umask takes bits away
};

// The same in the folder open as `dir` (its path `folder` only names it in error texts): the
// temporary file ".<name>.tmp-XXXXXX" is made, written, synced and renamed relative to `dir`, so
// no name outside it is looked up. The temporary file is created exclusively and never followed.
void write_atomically_at(int dir, const std::filesystem::path& folder, const std::string& name, std::string_view bytes,
                         mode_t mode, ModeRule rule);

}  // namespace ostrel::files
