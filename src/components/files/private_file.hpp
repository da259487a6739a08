#pragma once
// Files only their owner may read (settings, keys), written so that a reader or a crash sees the
// old content or the new, never a mix, and set aside rather than overwritten when unreadable.
// Error texts name the file and the system's reason, never the file's content.
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::files {

// Replaces `file` with `text`: a temporary file in the same folder (mode 0600), fsync, rename,
// fsync of the folder. Missing folders are created with mode 0700. A symbolic link is followed,
// so a linked file stays linked, but only to a regular file or to nothing: a link to a device or
// pipe is refused, never replaced in a folder that is not ours. Throws std::system_error; the old
// content is then unchanged. A text larger than such files are read with (base::kSettingsFileCap)
// is refused before anything is written (base::TooLargeToStore).
void write_atomically(std::filesystem::path file, std::string_view text);

// Moves `file` out of the way as "<file>.bad-<UTC time>" (with "-<n>" added when that name is
// taken), so neither the next write nor an earlier set-aside copy is overwritten. Returns the new
// name. Throws std::system_error.
std::filesystem::path set_aside(const std::filesystem::path& file);

// Whether `candidate` is, by its name, a copy of `file` made here: one set aside, or the
// temporary file of a write in progress. Such copies hold what `file` holds.
bool is_copy_of(const std::filesystem::path& candidate, const std::filesystem::path& file);

}  // namespace ostrel::files
