/*
 * Holds an exclusive flock on gateway.lock in the state folder for the whole process. take either
 * keeps a descriptor handed over by the replaced process or opens the file anew; the destructor
 * closes the descriptor, which releases the lock. announce writes this holder's address into the
 * file, which a refused second gateway then quotes.
 */
#include "app/home_lock.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace ostrel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockFile = "gateway.lock";

// A handed-over descriptor counts only if its device and inode match the file now at that path.
bool same_file(int fd, const fs::path& file) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// What the holder wrote into the file: its address and process id.
std::string holder_of(int fd) {
  std::array<char, 512> text{};
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  // A failed or empty read (n of zero or less) yields an empty text and so the fallback wording.
  std::string said(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said.empty() ? "a gateway that is still starting" : said;
}

}  // namespace

HomeLock HomeLock::take(const fs::path& state_folder, std::optional<int> handed_over) {
  const fs::path file = state_folder / std::string(kLockFile);
  if (handed_over) {
    // The same open file already holds the lock: taking it again succeeds at once.
    if (same_file(*handed_over, file) && ::flock(*handed_over, LOCK_EX | LOCK_NB) == 0) {
      ::fcntl(*handed_over, F_SETFD, FD_CLOEXEC);
      return HomeLock(*handed_over);
    }
    ::close(*handed_over);
  }
  // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from hanging on a FIFO placed at
  // the name.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0)
    throw HomeLockError(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
  // Wrapped before the checks, so each throw below closes the descriptor.
  HomeLock lock(fd);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode))
    throw HomeLockError(fmt::format("{} is not a regular file; move it away", file.string()));
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw HomeLockError(fmt::format(
          "another gateway already runs on this home folder ({}): {}. Stop it first, or give this one another HOME",
          state_folder.string(), holder_of(fd)));
    throw HomeLockError(fmt::format("cannot lock {}: {}", file.string(), std::strerror(errno)));
  }
  return lock;
}

HomeLock::~HomeLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool HomeLock::announce(const std::string& url) const {
  const std::string text = fmt::format("{} (process {})\n", url, ::getpid());
  // Truncating first keeps a shorter text from leaving the tail of an older one.
  return ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace ostrel::app
