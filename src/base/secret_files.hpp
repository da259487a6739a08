#pragma once
// Every place the gateway writes a secret into: provider keys, its own access token, and the
// connectors' settings (bot tokens, API keys, client secrets, OAuth access and refresh tokens).
// One list, so every route that serves or lists a file refuses the same files, and a store of
// secrets added later is refused as soon as it takes its place from here: each store names its
// file or folder with its entry below, never with a text of its own.
//
// A file is recognised by its identity (device and inode), as the file opened for the answer, so
// no other name, symbolic link or hard link leads to it.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::base {

// The folder below the home folder that holds the gateway's own files.
inline constexpr std::string_view kStateFolderName = ".ostrel";

struct SecretLocation {
  std::string_view name;  // inside the state folder
  bool folder;            // true: every file at any depth below it
};

inline constexpr SecretLocation kProviderKeys{"secrets.json", false};
inline constexpr SecretLocation kAccessTokenFile{"gateway-token", false};
inline constexpr SecretLocation kConnectorSettings{"connectors", true};

inline constexpr std::array<SecretLocation, 3> kSecretLocations{kProviderKeys, kAccessTokenFile, kConnectorSettings};

// $HOME/.ostrel ($HOME from the environment, else the password database); empty when no home
// folder can be found.
std::filesystem::path state_folder();

// Where `location` is in the state folder `state`.
inline std::filesystem::path secret_path(const std::filesystem::path& state, SecretLocation location) {
  return state / location.name;
}

// The identities of the files at the secret locations, taken when it is made. A secret file's
// copies count too: one set aside as "<name>.bad-…", or a temporary ".<name>.…" of a write in
// progress, holds what the file holds.
class SecretFiles {
 public:
  // The files of the current state folder.
  static SecretFiles now();
  static SecretFiles in(const std::filesystem::path& state);

  // Whether `file` (the facts of an opened file) is one of them.
  bool holds(const struct stat& file) const { return holds(file.st_dev, file.st_ino); }
  bool holds(dev_t device, ino_t inode) const;

 private:
  std::vector<std::pair<dev_t, ino_t>> ids_;  // sorted
};

// SecretFiles::now().holds(file): for a route that serves one file.
bool is_secret_file(const struct stat& file);

}  // namespace ostrel::base
