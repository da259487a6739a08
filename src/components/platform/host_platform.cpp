/*
 * Implements Platform for the running machine, with the system name and the path separator fixed
 * at compile time. getenv goes through read_environment, which shares one process-wide
 * reader-writer lock with write_environment, so reads can run together but never while setenv
 * runs. which passes PATH to find_on_path, which checks each folder in turn for an executable
 * regular file. host_platform hands out one shared instance for the whole process.
 */
#include "components/platform/platform.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

namespace ostrel::platform {

namespace {

#if defined(_WIN32)
constexpr char kSystem[] = "Windows";
constexpr char kPathSeparator = ';';
#elif defined(__APPLE__)
constexpr char kSystem[] = "Darwin";
constexpr char kPathSeparator = ':';
#else
constexpr char kSystem[] = "Linux";
constexpr char kPathSeparator = ':';
#endif

// The candidate needs to be both a regular file and executable, so a directory is skipped even
// when it has execute permission; the error_code keeps a missing path from throwing.
bool is_executable_file(const std::filesystem::path& candidate) {
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
}

class HostPlatform final : public Platform {
 public:
  std::string system() const override { return kSystem; }

  std::optional<std::filesystem::path> which(std::string_view program) const override {
    return find_on_path(program, getenv("PATH").value_or(""));
  }

  std::optional<std::string> getenv(std::string_view name) const override { return read_environment(name); }

  std::filesystem::path home() const override {
    // The variable is chosen by system name; when it is unset, the result is an empty path.
    auto home = getenv(system() == "Windows" ? "USERPROFILE" : "HOME");
    return home.value_or("");
  }
};

// As a function-local static, the lock is built on first use, whatever order static objects are
// initialized in.
std::shared_mutex& environment_lock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace

std::optional<std::string> read_environment(std::string_view name) {
  // The name is made a C string on the stack: asked on every status poll, it costs no allocation.
  std::array<char, 256> terminated{};
  // A name of 256 bytes or more, or one with an embedded NUL, is reported as unset instead of
  // being truncated; the zeroed array supplies the terminator.
  if (name.size() >= terminated.size() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::copy(name.begin(), name.end(), terminated.begin());
  std::shared_lock reading(environment_lock());
  const char* value = std::getenv(terminated.data());
  if (value == nullptr) return std::nullopt;
  // The value is copied while the shared lock is held, before a setenv could replace it.
  return std::string(value);
}

void write_environment(const std::string& name, const std::string& value) {
  std::unique_lock writing(environment_lock());
  if (::setenv(name.c_str(), value.c_str(), 1) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot set " + name);
}

std::shared_ptr<const Platform> host_platform() {
  static const auto platform = std::make_shared<const HostPlatform>();
  return platform;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view search_path) {
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  // A name containing '/' is not searched for: "./run" is checked only where it is.
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path direct{std::string(program)};
    if (is_executable_file(direct)) return direct;
    return std::nullopt;
  }
  // Using <= visits the entry after the last separator, so "/bin:" ends with an empty entry taken
  // as ".", and an empty PATH is searched as ".".
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(kPathSeparator, start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view folder = search_path.substr(start, end - start);
    // An empty entry means the current folder, as the shell takes it.
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : std::string(folder)) / std::string(program);
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace ostrel::platform
