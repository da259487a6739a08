#pragma once
// The default secrets store: one JSON object from provider name to key text in
// $HOME/.ostrel/secrets.json. The file's mode (0600, the folder 0700) is its protection, as with
// other local tools. The keys are kept in memory; the file's identity (device, inode, size, times,
// mode) is looked at, without opening it, at most once per `recheck` interval, and the file is read
// again only when that changed, so a key another program stored is seen within the interval.
// A change reads the file afresh first, so such a key is kept, and replaces it atomically.
#include "components/secrets/secrets.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

namespace ostrel::secrets {

// File rules:
// - a missing file is an empty store; nothing is written until a key is stored or removed;
// - a file that is not a JSON object of texts is moved aside to secrets.json.bad-<UTC time>
//   (kept, mode unchanged) and the store starts empty, so no key is ever overwritten unseen;
// - a file larger than any key file is set aside the same way;
// - a folder, pipe, device (or a link to one) or a file the system will not let us read holds no
//   key the store can see: reading answers no keys (with a warning), a change is refused
//   (std::system_error), so nothing is ever written over keys the store could not read;
// - a file readable or writable by others is made 0600 when it is read;
// - errors (std::system_error) name the file and the reason, never its content.
// Safe to call from several threads.
class FileSecretsStore final : public SecretsStore {
 public:
  explicit FileSecretsStore(std::filesystem::path file = default_path(),
                            std::chrono::steady_clock::duration recheck = std::chrono::seconds(1))
      : file_(std::move(file)), recheck_(recheck) {}

  // $HOME/.ostrel/secrets.json, beside the configuration file.
  static std::filesystem::path default_path();

  boost::json::object key_status() const override;
  std::string get_key(const std::string& provider) const override;
  void set_key(const std::string& provider, const std::string& key) override;
  void delete_key(const std::string& provider) override;

  const std::filesystem::path& path() const { return file_; }

 private:
  // What stat() told of the file when its keys were last taken; `exists` false when it had none.
  struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Identity& other) const;
  };
  static Identity identity_of(const std::filesystem::path& file);

  // The kept keys, first taken again from the file when a look is due and it changed. Needs mutex_.
  const boost::json::object& current_keys() const;
  // The keys in the file now; `for_change` makes an unreadable file an error instead of no keys.
  boost::json::object read_keys(bool for_change) const;
  void write_keys(const boost::json::object& keys);

  std::filesystem::path file_;
  std::chrono::steady_clock::duration recheck_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable std::chrono::steady_clock::time_point checked_at_{};
  mutable Identity seen_{};
  mutable boost::json::object keys_;
};

}  // namespace ostrel::secrets
