#include "base/secret_files.hpp"

#include "platform/home_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ostrel::base {

namespace fs = std::filesystem;

fs::path state_folder() {
  const fs::path home = platform::home_folder();
  if (home.empty()) return {};
  return home / kStateFolderName;
}

namespace {

// A name in the state folder that is a copy of the secret file `name`.
bool is_copy_name(std::string_view candidate, std::string_view name) {
  if (candidate.starts_with(name) && candidate.substr(name.size()).starts_with(".bad-")) return true;
  return candidate.starts_with('.') && candidate.substr(1).starts_with(name) &&
         candidate.substr(1 + name.size()).starts_with('.');
}

}  // namespace

SecretFiles SecretFiles::now() { return in(state_folder()); }

SecretFiles SecretFiles::in(const fs::path& state) {
  SecretFiles found;
  auto add = [&](const fs::path& file) {
    struct stat st {};
    // Links are followed: a link at a secret location is written through, so its target holds it.
    if (::stat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) found.ids_.emplace_back(st.st_dev, st.st_ino);
  };
  if (state.empty()) return found;
  std::vector<std::string> state_names;  // listed once, for the copies of every secret file
  std::error_code ec;
  for (fs::directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec))
    state_names.push_back(it->path().filename().string());
  for (const SecretLocation& location : kSecretLocations) {
    const fs::path where = secret_path(state, location);
    if (!location.folder) {
      add(where);
      for (const std::string& name : state_names)
        if (is_copy_name(name, location.name)) add(state / name);
      continue;
    }
    // Folders below are entered, links to folders are not: what lies behind one is not a store.
    std::error_code walk_ec;
    for (fs::recursive_directory_iterator it(where, fs::directory_options::skip_permission_denied, walk_ec), end;
         !walk_ec && it != end; it.increment(walk_ec))
      add(it->path());
  }
  std::sort(found.ids_.begin(), found.ids_.end());
  return found;
}

bool SecretFiles::holds(dev_t device, ino_t inode) const {
  return std::binary_search(ids_.begin(), ids_.end(), std::make_pair(device, inode));
}

bool is_secret_file(const struct stat& file) { return SecretFiles::now().holds(file); }

}  // namespace ostrel::base
