/*
 * Finds and deletes, at start, the temporary files that interrupted atomic writes leave behind.
 * remove_in walks a folder and, while depth stays above zero, its subfolders, collecting each path
 * it deletes. remove_leftover_temporaries then logs those paths once the walk has ended and
 * returns them.
 */
#include "components/files/leftover_temporaries.hpp"

#include "components/files/atomic_write.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

namespace ostrel::files {

namespace fs = std::filesystem;

namespace {

// Errors end or skip quietly. A listing error stops the loop for this folder only, and an entry
// whose type cannot be read is passed over. With depth 1, the folder's subfolders are searched but
// not theirs.
void remove_in(const fs::path& folder, int depth, std::vector<fs::path>& removed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const fs::file_status status = entry.symlink_status(type_ec);  // a link is seen as a link
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      if (depth > 0) remove_in(entry.path(), depth - 1, removed);
      continue;
    }
    if (!fs::is_regular_file(status) || !is_temporary_name(entry.path().filename().string())) continue;
    std::error_code remove_ec;
    // remove returns false with no error when the file is already gone, so that case is neither
    // listed nor logged.
    if (fs::remove(entry.path(), remove_ec)) {
      removed.push_back(entry.path());
    } else if (remove_ec) {
      spdlog::warn("cannot remove the leftover temporary file {}: {}", entry.path().string(), remove_ec.message());
    }
  }
}

}  // namespace

std::vector<fs::path> remove_leftover_temporaries(const fs::path& folder, int depth) {
  std::vector<fs::path> removed;
  remove_in(folder, depth, removed);
  for (const auto& file : removed) spdlog::info("removed {}, left by a write that was cut short", file.string());
  return removed;
}

}  // namespace ostrel::files
