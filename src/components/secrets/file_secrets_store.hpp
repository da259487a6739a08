#pragma once
// The default secrets store: one JSON object from provider name to key text in
// $HOME/.ostrel/secrets.json. The file's mode (0600, the folder 0700) is its protection, as with
// other local tools. Every operation reads the file afresh, so keys another program stored are
// seen and kept; every change replaces the file atomically.
#include "components/secrets/secrets.hpp"

#include <filesystem>

namespace ostrel::secrets {

// File rules:
// - a missing file is an empty store; nothing is written until a key is stored or removed;
// - a file that is not a JSON object of texts is moved aside to secrets.json.bad-<UTC time>
//   (kept, mode unchanged) and the store starts empty, so no key is ever overwritten unseen;
// - a file readable or writable by others is made 0600 when it is read;
// - errors (std::system_error) name the file and the reason, never its content.
class FileSecretsStore final : public SecretsStore {
 public:
  explicit FileSecretsStore(std::filesystem::path file = default_path()) : file_(std::move(file)) {}

  // $HOME/.ostrel/secrets.json, beside the configuration file.
  static std::filesystem::path default_path();

  boost::json::object key_status() const override;
  std::string get_key(const std::string& provider) const override;
  void set_key(const std::string& provider, const std::string& key) override;
  void delete_key(const std::string& provider) override;

  const std::filesystem::path& path() const { return file_; }

 private:
  boost::json::object read_keys() const;
  void write_keys(const boost::json::object& keys);

  std::filesystem::path file_;
};

}  // namespace ostrel::secrets
