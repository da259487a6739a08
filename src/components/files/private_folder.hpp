#pragma once
// The gateway's own folder ($HOME/.ostrel) and everything it creates in it are private to the
// user whatever the umask: folders 0700, files 0600, each mode given explicitly. What the gateway
// loads from there and then runs (custom tools, skills) is taken only from files that no one but
// the user can have written.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace ostrel::files {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates each missing folder of `dir` with mode 0700; existing folders are left as they are.
// Throws std::system_error naming the folder that could not be made.
void make_private_folders(const std::filesystem::path& dir);

struct StateFolderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes the gateway's own folder private at start: created 0700 when missing; when it exists,
// it must be a folder owned by this user, and a mode that lets group or others in is changed to
// 0700. Returns the mode it had when it was changed, nothing otherwise. Throws StateFolderError,
// naming the folder and what to do, when it belongs to someone else, is not a folder, or cannot
// be made private.
std::optional<mode_t> make_state_folder_private(const std::filesystem::path& dir);

// Whether a file (its facts, taken from the descriptor that is read) may be trusted as the user's
// own: owned by this user and writable by no one else.
bool only_owner_can_write(const struct stat& facts);

}  // namespace ostrel::files
