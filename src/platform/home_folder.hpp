#pragma once
// The user's home folder, as the platform's own lookup gives it: HOME, else the account's entry
// on POSIX; USERPROFILE, else the profile folder on Windows.
#include <filesystem>

namespace ostrel::platform {

// Empty when the system knows no home folder for this user.
std::filesystem::path home_folder();

}  // namespace ostrel::platform
