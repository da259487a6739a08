#pragma once
// One gateway per home folder: two would share the token, the databases and the scheduler (each
// job would run twice). The first takes an exclusive lock on a file in its folder; the kernel
// lets go of it when the process ends, so a crash leaves nothing to clean up. A restart in place
// hands the locked descriptor to the new program, so the lock is never let go meanwhile.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::app {

struct HomeLockError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HomeLock {
 public:
  // Keeps `handed_over` when it is the locked descriptor of this folder's lock file (the
  // gateway this process replaced held it); otherwise takes the lock on
  // <state_folder>/gateway.lock. Throws HomeLockError, naming the gateway that holds it, when
  // another one does, or saying why the file cannot be used.
  static HomeLock take(const std::filesystem::path& state_folder, std::optional<int> handed_over);

  HomeLock(HomeLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  HomeLock& operator=(HomeLock&&) = delete;
  ~HomeLock();

  // Writes the address this gateway serves and its process id into the lock file, for the
  // message a second gateway on this home gives. False when it could not be written: that
  // message then speaks of a gateway still starting, and nothing else depends on it.
  bool announce(const std::string& url) const;

  // The locked descriptor (close-on-exec), for the restart to hand on.
  int descriptor() const { return fd_; }

 private:
  explicit HomeLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ostrel::app
