#include "components/files/private_file.hpp"

#include "components/files/atomic_write.hpp"
#include "components/files/private_folder.hpp"
#include "base/safe_read.hpp"
#include "base/stored_size.hpp"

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

// Gives UTC time to the second, with the letters T and Z, for set-aside names. Two calls in the
// same second give the same text, which set_aside's numbered suffix keeps apart.
std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

void write_atomically(fs::path file, std::string_view text) {
  // Before any folder is made: a refused text changes nothing on disk.
  base::check_storable(file.filename().string(), text.size(), base::kSettingsFileCap);
  if (fs::is_symlink(file)) {
    // Resolving first makes the rename replace the link's target rather than the link itself. A
    // target that does not exist passes the stat check and is created by the write.
    file = fs::weakly_canonical(file);
    struct stat target {};
    if (::stat(file.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
      throw std::system_error(base::not_regular_file_error(), "cannot replace " + file.string());
  }
  make_private_folders(file.has_parent_path() ? file.parent_path() : fs::path("."));
  files::write_atomically(file, text, kPrivateFileMode);
}

fs::path set_aside(const fs::path& file) {
  const std::string base = file.string() + ".bad-" + utc_stamp();
  // Tries the stamped name, then "-1", "-2" and so on. It stops when link succeeds, or throws when
  // link fails for any reason other than the name already existing.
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
