#pragma once
// Facts about the machine the gateway runs on: the operating system's name, programs on the
// search path, the environment and the home folder. Everything that depends on the platform asks
// this one object, so the Windows and macOS branches can be exercised on Linux with a fake.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  // "Linux", "Darwin" or "Windows": the names Python's platform.system() gives.
  virtual std::string system() const = 0;
  // The full path of `program` found on the search path, or nothing.
  virtual std::optional<std::filesystem::path> which(std::string_view program) const = 0;
  // The value of an environment variable, or nothing when it is not set.
  virtual std::optional<std::string> getenv(std::string_view name) const = 0;
  // The user's home folder: $HOME ($USERPROFILE on Windows), read at call time.
  virtual std::filesystem::path home() const = 0;
};

// The machine this process runs on.
std::shared_ptr<const Platform> host_platform();

// The process environment, read and changed under one lock. The gateway changes it on the event
// loop (provider keys exported for the model) while worker threads may read it (the home folder
// of a file walk); a bare getenv() racing setenv() may read freed memory.
std::optional<std::string> read_environment(std::string_view name);
void write_environment(const std::string& name, const std::string& value);  // throws std::system_error

// The search-path lookup of `program` in the list `search_path` (entries separated by ':' or,
// on Windows, ';'): the first entry holding an executable regular file of that name. A program
// named with a folder is taken as it is when it is executable.
std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view search_path);

}  // namespace ostrel::platform
