/*
 * Returns the user's profile folder: USERPROFILE when it is set and not empty, else the known
 * Profile folder, or an empty path when both fail.
 */
#include "platform/home_folder.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <cstdlib>

namespace ostrel::platform {

std::filesystem::path home_folder() {
  if (const wchar_t* env = ::_wgetenv(L"USERPROFILE"); env != nullptr && *env != L'\0') return env;
  PWSTR profile = nullptr;
  std::filesystem::path home;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) home = profile;
  ::CoTaskMemFree(profile);
  return home;
}

}  // namespace ostrel::platform
