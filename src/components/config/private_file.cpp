/*
 * Writes a file atomically and privately: parent folders are created with mode 0700, the text goes
 * into a 0600 temporary file beside the target, and that file is synced and renamed over the
 * target before the folder itself is synced. Every failure throws std::system_error carrying
 * errno.
 */
#include "components/config/private_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::config {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void fsync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("cannot open " + dir.string());
  int rc = ::fsync(fd);
  // close may overwrite errno, so the fsync error is kept for the exception.
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (rc != 0) throw_errno("cannot sync " + dir.string());
}

}  // namespace

void make_private_folders(const fs::path& dir) {
  fs::path walked;
  for (const auto& part : dir) {
    walked /= part;
    // An existing folder (EEXIST) is accepted and keeps whatever mode it has.
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
      throw_errno("cannot create " + walked.string());
  }
}

void write_private_file(fs::path file, std::string_view text) {
  // Resolving the link makes rename replace its target rather than the link itself.
  if (fs::is_symlink(file)) file = fs::weakly_canonical(file);
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  make_private_folders(dir);

  std::string temp = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());  // created with mode 0600
  if (fd < 0) throw_errno("cannot create a temporary file in " + dir.string());
  auto fail = [&](const std::string& what) {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    throw_errno(what);
  };
  if (::fchmod(fd, 0600) != 0) fail("cannot set the mode of " + temp);
  // write may store only part of the text or be interrupted, so it loops until everything is
  // written.
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write " + temp);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot sync " + temp);
  int rc = ::close(fd);
  // Cleared before the check so fail does not close the descriptor twice.
  fd = -1;
  if (rc != 0) fail("cannot write " + temp);
  if (::rename(temp.c_str(), file.c_str()) != 0) fail("cannot replace " + file.string());
  // Syncing the folder makes the rename itself durable.
  fsync_folder(dir);
}

}  // namespace ostrel::config
