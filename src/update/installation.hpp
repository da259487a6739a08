#pragma once
// How this copy of the gateway is installed: its version, the program and command line it was
// started with, the Python environment it belongs to, and whether it runs from a git checkout
// of this project (updated with git and an editable pip install) or from the distribution
// "ostrel-ai" installed with pip (updated with pip).
#include "components/platform/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::update {

// The distribution on the package index and the source repository of its releases.
inline constexpr const char* kPypiPackage = "ostrel-ai";
// The most of the package index's document of the project that is read: it lists every release
// with its files, so it grows with each release.
inline constexpr std::size_t kIndexAnswerCap = 8 * 1024 * 1024;
inline constexpr const char* kRepo = "Quillmark/ostrel";

struct Installation {
  std::string version;                 // the installed version, compiled into this program
  std::filesystem::path executable;    // the program as it was started, absolute
  std::vector<std::string> arguments;  // the command line it was started with, program first
  std::filesystem::path pkg_dir;       // the checkout's root, or the folder of the installed program
  bool is_git = false;
  std::string interpreter;             // the environment's Python that pip and checks run with
  std::string pypi_url = "https://pypi.org";               // package index (JSON API and project pages)
  std::string github_api_url = "https://api.github.com";  // release records
  // The listening socket of the running server, handed on to the program that replaces this one
  // after an update so it serves the same address without a gap; -1 when there is none.
  int listener = -1;
  // The descriptor holding the lock that makes this the only gateway of its home folder, handed
  // on the same way so the lock is never let go during the restart; -1 when there is none.
  int home_lock = -1;
};

// The root of the checkout of this project that `image` (the running program's file, links
// resolved) was built in, or nothing. That is a folder R holding a ".git" entry and a
// pyproject.toml that declares the distribution "ostrel-ai", with `image` inside R/build. Any
// other git repository around the program (the user's project holding the virtual environment,
// a home folder kept under git) is not this project's checkout.
std::optional<std::filesystem::path> own_checkout_root(const std::filesystem::path& image);

// Whether the pyproject.toml text declares the distribution `name` ([project] name, compared
// in normalized form: case, "-", "_" and "." runs alike).
bool pyproject_declares(std::string_view pyproject, std::string_view name);

// The program path to start again on restart: `argv0` made absolute, or looked up on the search
// path when it names no folder (as a shell found it).
std::filesystem::path started_program(const std::string& argv0, const platform::Platform& platform);

// The running program's own file with every link resolved (/proc/self/exe), or nothing where
// the system does not tell.
std::optional<std::filesystem::path> running_image();

// Describes this installation. `program` is the started program (see started_program); `image`
// is the running program's file with its links resolved (see running_image; absent: `program`
// with its links resolved). The image decides between this project's checkout and a pip
// install, and a pip install's interpreter is the "python" beside the image, so a gateway
// started through a link into a virtual environment acts on that environment. `python` is the
// interpreter chosen on the command line or in OSTREL_PYTHON; without one, a pip install uses
// the "python" beside the image and anything else "python3" on the search path.
// OSTREL_PYPI_URL and OSTREL_GITHUB_API_URL replace the public services' addresses (mirrors,
// tests).
Installation describe_installation(std::string version, const std::filesystem::path& program,
                                   std::vector<std::string> arguments, std::optional<std::string> python,
                                   const platform::Platform& platform,
                                   std::optional<std::filesystem::path> image = std::nullopt);

}  // namespace ostrel::update
