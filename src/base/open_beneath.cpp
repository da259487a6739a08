/*
 * Opens paths below an open folder's descriptor, either with one openat2 call restricted to stay
 * beneath it and follow no link, or, once the kernel lacks openat2, by a walk that opens and
 * checks each component itself. openat2_missing is the shared state that picks between them.
 * make_folders_beneath builds on open_beneath to create and enter each folder in turn, remove_at
 * deletes a tree without following links, and path_of and reopen_for_reading work through the
 * descriptor's entry under /proc/self/fd.
 */
#include "base/open_beneath.hpp"

#include "base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::base {

namespace {

// Once set it is never cleared; relaxed order suffices because a thread that misses the store only
// repeats one ENOSYS call.
std::atomic<bool> openat2_missing{false};  // the kernel answered ENOSYS once: walk from then on

// The walk used where openat2(2) does not exist: one component at a time, each opened without
// following a link and checked to be a folder before the next is looked up in it.
int open_by_walk(int dir, const std::filesystem::path& rel, int flags, mode_t mode) {
  // Empty and "." components are dropped: "a/./b/" iterates as "a", ".", "b", "" and gives {"a",
  // "b"}.
  std::vector<std::string> parts;
  for (const auto& part : rel)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  // An empty path names dir itself, as the openat2 branch does with ".".
  if (parts.empty()) return ::openat(dir, ".", flags | O_CLOEXEC, mode);
  int current = dir;
  // Owns the folder opened for the previous component; moving a new one in closes it, while the
  // caller's dir is never closed.
  UniqueFd held(-1);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // ".." is refused wherever it appears, so the walk never climbs above dir.
    if (parts[i] == "..") {
      errno = EXDEV;
      return -1;
    }
    // With O_PATH | O_NOFOLLOW a link opens as itself, so fstat can tell it apart and report
    // ELOOP.
    int next = ::openat(current, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    UniqueFd step(next);
    struct stat st {};
    if (::fstat(next, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
    held = std::move(step);
    current = held.fd;
  }
  if (parts.back() == "..") {
    errno = EXDEV;
    return -1;
  }
  // Without O_PATH, O_NOFOLLOW makes openat fail on a final link; with O_PATH the check below is
  // needed.
  int fd = ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 || (flags & O_PATH) == 0) return fd;
  // O_PATH | O_NOFOLLOW opens a final link as itself: refuse it as a lookup through a link.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
    // When fstat failed, st stays zeroed, so errno from fstat is kept; the error is saved before
    // close can change errno.
    const int error = S_ISLNK(st.st_mode) ? ELOOP : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int open_beneath(int dir, const std::filesystem::path& rel, int flags, mode_t mode) {
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless O_CREAT or O_TMPFILE is set.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string text = rel.empty() ? std::string(".") : rel.string();
    const long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    // Every outcome except ENOSYS is final; only ENOSYS switches to the walk for this and all
    // later calls.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  return open_by_walk(dir, rel, flags, mode);
}

int make_folders_beneath(int dir, const std::filesystem::path& rel, mode_t mode, std::vector<MadeFolder>& made) {
  UniqueFd current(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : rel) {
    // Checked at the start of each step, so a failed open of the previous folder (or of dir
    // itself) returns -1 with its errno.
    if (current.fd < 0) return -1;
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (::mkdirat(current.fd, name.c_str(), mode) == 0) {
      // A duplicate of the parent is kept so the new folder can later be removed by name even
      // after current moves on.
      made.push_back({UniqueFd(::fcntl(current.fd, F_DUPFD_CLOEXEC, 0)), name});
    } else if (errno != EEXIST) {
      return -1;
    }
    current = UniqueFd(open_beneath(current.fd, name, O_RDONLY | O_DIRECTORY));
  }
  return current.release();
}

bool remove_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  bool removed = true;
  // The recursive call comes first so every entry is tried even after one failure.
  for (const std::string& entry_name : names) removed = remove_at(::dirfd(listing), entry_name) && removed;
  // Saved before closedir can overwrite errno.
  const int error = errno;
  ::closedir(listing);
  if (!removed) {
    errno = error;
    return false;
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<std::filesystem::path> path_of(int fd) {
  std::array<char, 48> proc{};
  std::snprintf(proc.data(), proc.size(), "/proc/self/fd/%d", fd);
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink(proc.data(), buffer.data(), buffer.size());
  // n equal to the buffer size means a truncated path; a target without a leading '/' is not a
  // file-system path.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size() || buffer[0] != '/') return std::nullopt;
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

int reopen_for_reading(int handle) {
  std::array<char, 48> proc{};
  std::snprintf(proc.data(), proc.size(), "/proc/self/fd/%d", handle);
  // Opening the /proc entry opens the descriptor's own file, not its name; O_NONBLOCK keeps a fifo
  // from blocking the open.
  return ::open(proc.data(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace ostrel::base
