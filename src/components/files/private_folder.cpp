#include "components/files/private_folder.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ostrel::files {

namespace fs = std::filesystem;

void make_private_folders(const fs::path& dir) {
  fs::path walked;
  for (const auto& part : dir) {
    walked /= part;
    // mkdir() can only take bits away from 0700 (the umask narrows, never widens), so a new
    // folder is private whatever the umask.
    if (::mkdir(walked.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "cannot create " + walked.string());
  }
}

std::optional<mode_t> make_state_folder_private(const fs::path& dir) {
  if (dir.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);  // the home folder itself is the user's business
  }
  if (::mkdir(dir.c_str(), kPrivateFolderMode) == 0) return std::nullopt;
  if (errno != EEXIST)
    throw StateFolderError(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat facts {};
  if (::stat(dir.c_str(), &facts) != 0)
    throw StateFolderError(fmt::format("cannot read {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(facts.st_mode))
    throw StateFolderError(fmt::format("{} is not a folder; move it away so the gateway can make its own", dir.string()));
  if (facts.st_uid != ::geteuid())
    throw StateFolderError(fmt::format(
        "{} belongs to another user (uid {}); it holds the gateway's keys, token and tools, so it must be yours "
        "alone: move it away, or give it to this user (uid {}) with mode 0700",
        dir.string(), facts.st_uid, ::geteuid()));
  const mode_t mode = facts.st_mode & 07777;
  if ((mode & 077) == 0) return std::nullopt;
  // chmod() on the folder found by stat(): a link to a folder of the user's is made private too.
  if (::chmod(dir.c_str(), kPrivateFolderMode) != 0)
    throw StateFolderError(fmt::format("{} is open to other users (mode {:04o}) and cannot be made private: {}",
                                       dir.string(), mode, std::strerror(errno)));
  return mode;
}

bool only_owner_can_write(const struct stat& facts) {
  return facts.st_uid == ::geteuid() && (facts.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace ostrel::files
