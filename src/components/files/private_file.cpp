#include "components/files/private_file.hpp"

#include "components/files/atomic_write.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::files {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Creates each missing folder of `dir` with mode 0700; existing folders are left as they are.
void make_private_folders(const fs::path& dir) {
  fs::path walked;
  for (const auto& part : dir) {
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
      throw_errno("cannot create " + walked.string());
  }
}


}  // namespace

std::optional<std::string> read_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // no such file
    throw_errno("cannot open " + file.string());
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      throw_errno("cannot read " + file.string());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void write_atomically(fs::path file, std::string_view text) {
  if (fs::is_symlink(file)) file = fs::weakly_canonical(file);
  make_private_folders(file.has_parent_path() ? file.parent_path() : fs::path("."));
  files::write_atomically(file, text, 0600);
}

fs::path set_aside(const fs::path& file) {
  const std::string base = file.string() + ".bad-" + utc_stamp();
  for (int attempt = 0;; ++attempt) {
    std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // link() never replaces an existing name, unlike rename().
    if (::link(file.c_str(), aside.c_str()) == 0) {
      if (::unlink(file.c_str()) != 0) throw_errno("cannot remove " + file.string());
      return aside;
    }
    if (errno != EEXIST) throw_errno("cannot set aside " + file.string());
  }
}

bool is_copy_of(const fs::path& candidate, const fs::path& file) {
  if (candidate.parent_path() != file.parent_path()) return false;
  const std::string name = candidate.filename().string();
  const std::string base = file.filename().string();
  return name.starts_with(base + ".bad-") || name.starts_with("." + base + ".tmp-");
}

}  // namespace ostrel::files
