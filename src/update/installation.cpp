#include "update/installation.hpp"

#include <system_error>

namespace ostrel::update {

namespace fs = std::filesystem;

std::optional<fs::path> git_checkout_root(const fs::path& file) {
  std::error_code ec;
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::exists(folder / ".git", ec)) return folder;
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

fs::path started_program(const std::string& argv0, const platform::Platform& platform) {
  if (argv0.find('/') == std::string::npos) {
    if (auto found = platform.which(argv0)) return fs::absolute(*found);
  }
  return fs::absolute(argv0);
}

Installation describe_installation(std::string version, const fs::path& program, std::vector<std::string> arguments,
                                   std::optional<std::string> python, const platform::Platform& platform) {
  Installation installation;
  installation.version = std::move(version);
  installation.executable = program;
  installation.arguments = std::move(arguments);

  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  if (ec) real = program;
  if (auto root = git_checkout_root(real)) {
    installation.pkg_dir = *root;
    installation.is_git = true;
  } else {
    installation.pkg_dir = real.parent_path();
  }

  if (python && !python->empty()) {
    installation.interpreter = *python;
  } else if (!installation.is_git && fs::exists(program.parent_path() / "python", ec)) {
    installation.interpreter = (program.parent_path() / "python").string();
  } else {
    installation.interpreter = "python3";
  }
  // Commands start the interpreter by its full path, so they act on this environment whatever
  // the search path says when they run.
  if (installation.interpreter.find('/') == std::string::npos) {
    if (auto found = platform.which(installation.interpreter)) installation.interpreter = found->string();
  }

  if (auto url = platform.getenv("OSTREL_PYPI_URL"); url && !url->empty()) installation.pypi_url = *url;
  if (auto url = platform.getenv("OSTREL_GITHUB_API_URL"); url && !url->empty()) installation.github_api_url = *url;
  while (installation.pypi_url.ends_with('/')) installation.pypi_url.pop_back();
  while (installation.github_api_url.ends_with('/')) installation.github_api_url.pop_back();
  return installation;
}

}  // namespace ostrel::update
