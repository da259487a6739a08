#pragma once
// A platform whose facts the test sets: the OS name, programs on the search path, environment
// variables and the home folder. Lets Windows and macOS branches run on Linux.
#include "components/platform/platform.hpp"

#include <map>
#include <string>

namespace ostrel::testing {

class FakePlatform : public platform::Platform {
 public:
  std::string system_name = "Linux";
  std::map<std::string, std::filesystem::path, std::less<>> programs;  // name -> full path
  std::map<std::string, std::string, std::less<>> environment;
  std::filesystem::path home_folder;

  std::string system() const override { return system_name; }
  std::optional<std::filesystem::path> which(std::string_view program) const override {
    auto it = programs.find(program);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> getenv(std::string_view name) const override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path home() const override { return home_folder; }
};

}  // namespace ostrel::testing
