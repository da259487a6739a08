#pragma once
// A folder whose files clients name by relative paths, opened once per request so that every file
// in it is reached relative to that descriptor. A client's path is first resolved by name (links
// inside the folder followed, a path leading out refused with 400 "Invalid path", as safe_path()
// decides), and the place found is then opened below the descriptor with no link followed: a
// folder swapped for a link in between makes that open fail instead of leading elsewhere. The
// request then looks again; a path that keeps changing is refused as invalid.
#include "base/unique_fd.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace ostrel::gateway::workspace {

// Thrown by a step that met a link, or a way out of the folder, where the name check saw none.
struct PathChanged {};

// Throws PathChanged for ELOOP and EXDEV (the place changed after it was checked), and
// std::filesystem::filesystem_error naming `path` for any other failure `error` of a look-up.
[[noreturn]] void throw_open_error(int error, const char* what, const std::filesystem::path& path);

// `fd` when it is a descriptor; else throw_open_error() with errno.
inline int checked_open(int fd, const char* what, const std::filesystem::path& path) {
  if (fd < 0) throw_open_error(errno, what, path);
  return fd;
}

class RootFolder {
 public:
  // Opens `root` (links in its own path followed: the folder is the user's choice). Throws
  // std::filesystem::filesystem_error when it cannot be opened.
  explicit RootFolder(std::filesystem::path root);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& resolved() const { return resolved_; }
  int fd() const { return fd_.fd; }

  struct Place {
    std::filesystem::path path;  // resolved, as safe_path() gives it
    std::filesystem::path rel;   // the same below the folder; empty for the folder itself
  };
  // Where the client's path leads; 400 "Invalid path" as safe_path().
  Place locate(std::string_view rel) const;

  // Runs `step` until it completes without throwing PathChanged; 400 "Invalid path" after a few
  // tries. Each try must look its places up again.
  template <class Step>
  auto settled(Step step) const -> decltype(step()) {
    for (int attempt = 1;; ++attempt) {
      try {
        return step();
      } catch (const PathChanged&) {
        if (attempt == kAttempts) refuse_changing_path();
      }
    }
  }

 private:
  static constexpr int kAttempts = 3;
  [[noreturn]] static void refuse_changing_path();

  std::filesystem::path path_;
  std::filesystem::path resolved_;
  base::UniqueFd fd_;
};

}  // namespace ostrel::gateway::workspace
