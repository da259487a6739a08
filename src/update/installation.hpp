#pragma once
// How this copy of the gateway is installed: its version, the program and command line it was
// started with, the Python environment it belongs to, and whether it runs from a git checkout
// (updated with git and an editable pip install) or from the distribution "ostrel-ai" installed
// with pip (updated with pip).
#include "components/platform/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::update {

// The distribution on the package index and the source repository of its releases.
inline constexpr const char* kPypiPackage = "ostrel-ai";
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
};

// The root of the git checkout holding `file` (the nearest folder upwards with a ".git"
// entry), or nothing.
std::optional<std::filesystem::path> git_checkout_root(const std::filesystem::path& file);

// The program path to start again on restart: `argv0` made absolute, or looked up on the search
// path when it names no folder (as a shell found it).
std::filesystem::path started_program(const std::string& argv0, const platform::Platform& platform);

// Describes this installation. `program` is the started program (see started_program); its
// links are resolved to decide between a checkout and a pip install. `python` is the interpreter
// chosen on the command line or in OSTREL_PYTHON; without one, a pip install uses the "python"
// beside the program and anything else "python3" on the search path. OSTREL_PYPI_URL and
// OSTREL_GITHUB_API_URL replace the public services' addresses (mirrors, tests).
Installation describe_installation(std::string version, const std::filesystem::path& program,
                                   std::vector<std::string> arguments, std::optional<std::string> python,
                                   const platform::Platform& platform);

}  // namespace ostrel::update
