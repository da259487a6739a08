#pragma once
// Reaching a file below an open folder so that nothing decided on a name can be changed before it
// is used: the path is looked up relative to the folder's descriptor, never leaves it, and follows
// no symbolic link, so a folder swapped for a link meanwhile makes the lookup fail (ELOOP) instead
// of leading elsewhere. The operating-system calls for it live in this file's implementation only.
#include <sys/types.h>

#include "base/unique_fd.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::base {

// Opens `rel` (a relative path without "." or ".." components; empty or "." names `dir` itself)
// below the folder open as `dir`, with open(2) `flags` and, when creating, `mode`. No component
// may be a symbolic link (ELOOP) and none may lead out of `dir` (EXDEV). Returns the descriptor,
// or -1 with errno set as openat(2) does.
int open_beneath(int dir, const std::filesystem::path& rel, int flags, mode_t mode = 0);

// A folder made by make_folders_beneath(): its name in the folder open as `parent`.
struct MadeFolder {
  UniqueFd parent;
  std::string name;
};

// Opens (O_RDONLY | O_DIRECTORY) the folder `rel` below `dir` as open_beneath() does, first making
// each missing folder on the way with `mode` (the umask takes bits away); the folders made are
// added to `made`, outermost first. -1 with errno as open_beneath().
int make_folders_beneath(int dir, const std::filesystem::path& rel, mode_t mode, std::vector<MadeFolder>& made);

// Removes what `name` is in the folder open as `dir`: a file or a link itself, a folder with
// everything below it. No link is followed. false with errno when something cannot be removed.
bool remove_at(int dir, const std::string& name);

// The path the open descriptor `fd` names now, with every link resolved; absent when the system
// cannot tell.
std::optional<std::filesystem::path> path_of(int fd);

// Opens for reading the very file the O_PATH descriptor `handle` names, without looking its name
// up again (so a pipe or device put in its place is never opened). -1 with errno when the system
// offers no such reopening (ENOENT) or refuses it.
int reopen_for_reading(int handle);

}  // namespace ostrel::base
