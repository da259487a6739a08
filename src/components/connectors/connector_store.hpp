#pragma once
// Where connectors keep their settings and tokens: one JSON file per connector under
// $HOME/.ostrel/connectors ("<name>.json"; custom API definitions under "custom/<id>.json"),
// readable by the user only and replaced atomically.
#include <boost/json/object.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::connectors {

class ConnectorStore {
 public:
  explicit ConnectorStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // $HOME/.ostrel/connectors for the given home folder.
  static std::filesystem::path default_dir(const std::filesystem::path& home);

  // The stored document of `key` ("telegram", "custom/weather"); empty when there is none. A
  // file that is not a JSON object is reported in the log and read as empty.
  boost::json::object load(const std::string& key) const;
  // Throws std::system_error when the file cannot be written.
  void save(const std::string& key, const boost::json::object& document) const;
  // Removes the file of `key`; a missing file is no error.
  void remove(const std::string& key) const;
  bool exists(const std::string& key) const;
  // The ids of the stored custom API definitions, sorted.
  std::vector<std::string> custom_ids() const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path file(const std::string& key) const { return dir_ / (key + ".json"); }
  std::filesystem::path dir_;
};

}  // namespace ostrel::connectors
