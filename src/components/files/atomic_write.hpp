#pragma once
// Replacing a file whole: a reader, or the file after a crash, holds either the old content or the
// new one, never a mix.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::files {

// Writes `bytes` to a temporary file in the folder of `file` (which must exist), syncs it, gives it
// `mode` and renames it over `file`, then syncs the folder. Throws std::system_error naming the
// step that failed; the temporary file is removed then.
void write_atomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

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
