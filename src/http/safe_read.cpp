#include "http/safe_read.hpp"

#include "http/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace ostrel::http {

namespace {

enum class ReaderError { not_regular = 1, too_large };

class ReaderCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file reader"; }
  std::string message(int value) const override {
    switch (static_cast<ReaderError>(value)) {
      case ReaderError::not_regular:
        return "not a regular file";
      case ReaderError::too_large:
        return "larger than allowed for this file";
    }
    return "unknown reader error";
  }
};

const std::error_category& reader_category() {
  static const ReaderCategory category;
  return category;
}

FileRead failed(ReadOutcome outcome, int error = 0) {
  FileRead r;
  r.outcome = outcome;
  r.error = error;
  return r;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens for reading the very file `handle` (an O_PATH descriptor of a regular file) names. Through
// /proc the name is not looked up again, so a pipe or device put in its place meanwhile is never
// opened; without /proc the name is opened again (without waiting) and must still be that file.
int open_for_reading(int handle, const std::filesystem::path& file, const ReadOptions& options,
                     const struct stat& facts) {
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle);
  int fd = ::open(proc, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return fd;
  struct stat again {};
  if (::fstat(fd, &again) != 0 || !same_file(again, facts)) {
    ::close(fd);
    errno = EAGAIN;  // replaced while it was being opened
    return -1;
  }
  return fd;
}

}  // namespace

std::error_code FileRead::code() const {
  switch (outcome) {
    case ReadOutcome::ok:
      return {};
    case ReadOutcome::missing:
      return {ENOENT, std::generic_category()};
    case ReadOutcome::not_regular:
      return {static_cast<int>(ReaderError::not_regular), reader_category()};
    case ReadOutcome::too_large:
      return {static_cast<int>(ReaderError::too_large), reader_category()};
    case ReadOutcome::io_error:
      break;
  }
  return {error, std::generic_category()};
}

std::error_code not_regular_file_error() {
  return {static_cast<int>(ReaderError::not_regular), reader_category()};
}

std::system_error FileRead::failure(const std::filesystem::path& file) const {
  return std::system_error(code(), "cannot read " + file.string());
}

FileRead read_regular_file(const std::filesystem::path& file, const ReadOptions& options) {
  // O_PATH opens the name without opening the file itself: no pipe waits, no device acts.
  // With O_NOFOLLOW a final link is opened as the link, and refused below as not regular.
  UniqueFd handle(::open(file.c_str(), O_PATH | O_CLOEXEC | (options.follow_links ? 0 : O_NOFOLLOW)));
  if (handle.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return failed(ReadOutcome::missing);
    return failed(ReadOutcome::io_error, errno);
  }
  FileRead r;
  if (::fstat(handle.fd, &r.facts) != 0) return failed(ReadOutcome::io_error, errno);
  if (!S_ISREG(r.facts.st_mode)) {
    r.outcome = ReadOutcome::not_regular;
    return r;
  }
  const auto size = static_cast<std::uint64_t>(r.facts.st_size);
  if (size > options.max_bytes) {
    r.outcome = ReadOutcome::too_large;
    return r;
  }
  UniqueFd fd(open_for_reading(handle.fd, file, options, r.facts));
  if (fd.fd < 0) return failed(ReadOutcome::io_error, errno);

  // The file may grow while it is read: stop one byte past the cap.
  const std::uint64_t limit = options.max_bytes == std::numeric_limits<std::uint64_t>::max() ? options.max_bytes
                                                                                            : options.max_bytes + 1;
  std::string& bytes = r.bytes;
  bytes.reserve(static_cast<std::size_t>(size) + 1);
  constexpr std::size_t kChunk = 1 << 16;
  std::size_t filled = 0;
  for (;;) {
    const std::uint64_t room = limit - filled;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    if (want == 0) {
      r.bytes.clear();
      r.outcome = ReadOutcome::too_large;
      return r;
    }
    bytes.resize(filled + want);
    ssize_t n = ::read(fd.fd, bytes.data() + filled, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadOutcome::io_error, errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  if (filled > options.max_bytes) {
    bytes.clear();
    r.outcome = ReadOutcome::too_large;
    return r;
  }
  r.outcome = ReadOutcome::ok;
  return r;
}

}  // namespace ostrel::http
