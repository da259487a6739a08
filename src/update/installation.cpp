#include "update/installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

namespace ostrel::update {

namespace fs = std::filesystem;

namespace {

// A pyproject.toml is a few kilobytes; anything much larger is not one.
constexpr off_t kPyprojectLimit = 256 * 1024;

// The content of `file` when it is a regular file of a sensible size, else nothing. Opened
// without waiting, so a FIFO or device put in its place cannot hold up the start.
std::optional<std::string> read_small_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kPyprojectLimit) {
    text.emplace();
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
      if (text->size() > static_cast<std::size_t>(kPyprojectLimit)) {
        text.reset();
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A distribution name in the package index's normal form: lower case, each run of "-", "_"
// and "." one "-".
std::string normalized_name(std::string_view name) {
  std::string out;
  bool separator = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      separator = true;
      continue;
    }
    if (separator && !out.empty()) out += '-';
    separator = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The string value of a line "key = "value"" or "key = 'value'" (comments after it allowed)
// when its key is `key`, else nothing.
std::optional<std::string_view> string_value(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  std::string_view rest = strip(line.substr(key.size()));
  if (!rest.starts_with('=')) return std::nullopt;
  rest = strip(rest.substr(1));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
  const char quote = rest.front();
  const auto end = rest.find(quote, 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = rest.substr(1, end - 1);
  if (quote == '"' && value.find('\\') != std::string_view::npos) return std::nullopt;  // no name needs escapes
  return value;
}

}  // namespace

bool pyproject_declares(std::string_view pyproject, std::string_view name) {
  const std::string wanted = normalized_name(name);
  bool in_project = false;
  bool in_root = true;
  std::size_t pos = 0;
  while (pos <= pyproject.size()) {
    std::size_t end = pyproject.find('\n', pos);
    if (end == std::string_view::npos) end = pyproject.size();
    const std::string_view line = strip(pyproject.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A table header: "[project]", spaces inside the brackets allowed; "[[...]]" is an array.
      in_root = false;
      const auto close = line.find(']');
      in_project = !line.starts_with("[[") && close != std::string_view::npos &&
                   strip(line.substr(1, close - 1)) == "project";
      continue;
    }
    std::optional<std::string_view> value;
    if (in_project) value = string_value(line, "name");
    else if (in_root) value = string_value(line, "project.name");
    if (value) return normalized_name(*value) == wanted;
  }
  return false;
}

std::optional<fs::path> own_checkout_root(const fs::path& image) {
  std::error_code ec;
  // Each folder named "build" above the program may be the build folder of a checkout.
  for (fs::path folder = image.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.filename() != "build") continue;
    const fs::path root = folder.parent_path();
    if (!fs::exists(fs::symlink_status(root / ".git", ec))) continue;  // a folder, or a worktree's file
    const auto pyproject = read_small_file(root / "pyproject.toml");
    if (pyproject && pyproject_declares(*pyproject, kPypiPackage)) return root;
  }
  return std::nullopt;
}

fs::path started_program(const std::string& argv0, const platform::Platform& platform) {
  if (argv0.find('/') == std::string::npos) {
    if (auto found = platform.which(argv0)) return fs::absolute(*found);
  }
  return fs::absolute(argv0);
}

std::optional<fs::path> running_image() {
  std::error_code ec;
  fs::path image = fs::read_symlink("/proc/self/exe", ec);
  if (ec || image.empty()) return std::nullopt;
  return image;
}

Installation describe_installation(std::string version, const fs::path& program, std::vector<std::string> arguments,
                                   std::optional<std::string> python, const platform::Platform& platform,
                                   std::optional<fs::path> image) {
  Installation installation;
  installation.version = std::move(version);
  installation.executable = program;
  installation.arguments = std::move(arguments);

  std::error_code ec;
  fs::path real = image ? *image : fs::canonical(program, ec);
  if (ec || real.empty()) real = program;
  if (auto root = own_checkout_root(real)) {
    installation.pkg_dir = *root;
    installation.is_git = true;
  } else {
    installation.pkg_dir = real.parent_path();
  }

  // The interpreter beside the program's real file: "<venv>/bin/python" for a program that pip
  // put into "<venv>/bin", however the program was reached. The interpreter's own link (to the
  // system's python) is kept: through it Python finds the environment.
  const fs::path beside = real.parent_path() / "python";
  if (python && !python->empty()) {
    installation.interpreter = *python;
  } else if (!installation.is_git && ::access(beside.c_str(), X_OK) == 0 && fs::is_regular_file(beside, ec)) {
    installation.interpreter = beside.string();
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
