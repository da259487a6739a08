#include "base/safe_read.hpp"

#include "base/open_beneath.hpp"
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace ostrel::base {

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens for reading the very file `handle` (an O_PATH descriptor of a regular file) names. Through
// /proc the name is not looked up again, so a pipe or device put in its place meanwhile is never
// opened; without /proc `open_by_name` opens the name again (without waiting) and it must still be
// that file.
template <class OpenByName>
int open_for_reading(int handle, const struct stat& facts, OpenByName open_by_name) {
  int fd = reopen_for_reading(handle);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = open_by_name(O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fd;
  struct stat again {};
  if (::fstat(fd, &again) != 0 || !same_file(again, facts)) {
    ::close(fd);
    errno = EAGAIN;  // replaced while it was being opened
    return -1;
  }
  return fd;
}

// Opens for reading the regular file the O_PATH descriptor `handle_fd` names (a name's open
// outcome: -1 with errno). `r` gets the outcome and, once the file was found, its facts.
template <class OpenByName>
UniqueFd open_handle(int handle_fd, std::uint64_t max_bytes, FileRead& r, OpenByName open_by_name) {
  UniqueFd handle(handle_fd);
  auto fail = [&](ReadOutcome outcome, int error = 0) {
    r.outcome = outcome;
    r.error = error;
    return UniqueFd(-1);
  };
  if (handle.fd < 0) return fail(errno == ENOENT || errno == ENOTDIR ? ReadOutcome::missing : ReadOutcome::io_error, errno);
  if (::fstat(handle.fd, &r.facts) != 0) return fail(ReadOutcome::io_error, errno);
  if (!S_ISREG(r.facts.st_mode)) return fail(ReadOutcome::not_regular);
  if (static_cast<std::uint64_t>(r.facts.st_size) > max_bytes) return fail(ReadOutcome::too_large);
  UniqueFd fd(open_for_reading(handle.fd, r.facts, open_by_name));
  if (fd.fd < 0) return fail(ReadOutcome::io_error, errno);
  r.outcome = ReadOutcome::ok;
  return fd;
}

}  // namespace

void read_all(int fd, std::uint64_t max_bytes, FileRead& r) {
  // The file may grow while it is read: stop one byte past the cap.
  const std::uint64_t limit = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  std::string& bytes = r.bytes;
  bytes.reserve(static_cast<std::size_t>(r.facts.st_size) + 1);
  constexpr std::size_t kChunk = 1 << 16;
  std::size_t filled = 0;
  for (;;) {
    const std::uint64_t room = limit - filled;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    if (want == 0) break;
    bytes.resize(filled + want);
    ssize_t n = ::read(fd, bytes.data() + filled, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bytes.clear();
      r.outcome = ReadOutcome::io_error;
      r.error = errno;
      return;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  if (filled > max_bytes) {
    bytes.clear();
    r.outcome = ReadOutcome::too_large;
  }
}

namespace {

template <class OpenByName>
FileRead read_handle(int handle_fd, const ReadOptions& options, OpenByName open_by_name) {
  FileRead r;
  UniqueFd fd = open_handle(handle_fd, options.max_bytes, r, open_by_name);
  if (r.ok()) read_all(fd.fd, options.max_bytes, r);
  return r;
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
  // With O_NOFOLLOW a final link is opened as the link, and refused as not regular.
  const int no_follow = options.follow_links ? 0 : O_NOFOLLOW;
  return read_handle(::open(file.c_str(), O_PATH | O_CLOEXEC | no_follow), options,
                     [&](int flags) { return ::open(file.c_str(), flags | no_follow); });
}

FileRead read_regular_file_at(int dir, const std::filesystem::path& rel, const ReadOptions& options) {
  return read_handle(open_beneath(dir, rel, O_PATH), options,
                     [&](int flags) { return open_beneath(dir, rel, flags); });
}

UniqueFd open_regular_file(const std::filesystem::path& file, FileRead& opened) {
  opened = FileRead{};
  return open_handle(::open(file.c_str(), O_PATH | O_CLOEXEC), std::numeric_limits<std::uint64_t>::max(), opened,
                     [&](int flags) { return ::open(file.c_str(), flags); });
}

UniqueFd open_regular_file_at(int dir, const std::filesystem::path& rel, FileRead& facts) {
  facts = FileRead{};
  return open_handle(open_beneath(dir, rel, O_PATH), std::numeric_limits<std::uint64_t>::max(), facts,
                     [&](int flags) { return open_beneath(dir, rel, flags); });
}

}  // namespace ostrel::base
