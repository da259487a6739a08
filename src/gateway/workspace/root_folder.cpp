/*
 * Opens the workspace folder once as a descriptor and maps each client path to its resolved place,
 * plus its path below the resolved folder, for the request's descriptor-relative calls.
 */
#include "gateway/workspace/root_folder.hpp"

#include "gateway/workspace/paths.hpp"
#include "http/http_error.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace ostrel::gateway::workspace {

namespace fs = std::filesystem;

void throw_open_error(int error, const char* what, const fs::path& path) {
  if (error == ELOOP || error == EXDEV) throw PathChanged{};
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

RootFolder::RootFolder(fs::path root)
    : path_(std::move(root)), fd_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.fd < 0) throw fs::filesystem_error("cannot open the folder", path_, std::error_code(errno, std::generic_category()));
  try {
    resolved_ = resolve(path_);
  } catch (const fs::filesystem_error&) {
    throw http::HttpError(400, "Invalid path");  // a link loop leads nowhere we could check
  }
}

RootFolder::Place RootFolder::locate(std::string_view rel) const {
  Place place;
  place.path = safe_path(path_, rel);
  // Taken from resolved_, not path_, because safe_path's result has every link followed, so it
  // only shares a prefix with the resolved folder.
  place.rel = place.path.lexically_relative(resolved_);
  // The folder itself gives "." (resolved /w, path /w); clearing it lets callers test rel.empty().
  if (place.rel == ".") place.rel.clear();
  return place;
}

void RootFolder::refuse_changing_path() { throw http::HttpError(400, "Invalid path"); }

}  // namespace ostrel::gateway::workspace
