/*
 * Returns HOME when set and non-empty, otherwise the home directory in the password entry of the
 * effective user, else an empty path.
 */
#include "platform/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ostrel::platform {

std::filesystem::path home_folder() {
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') return env;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace ostrel::platform
