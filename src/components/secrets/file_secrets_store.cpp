/*
 * Keeps provider API keys in one JSON file and answers reads from an in-memory copy. current_keys,
 * always called under mutex_, returns the cached object until recheck_ has passed, then compares a
 * fresh stat() identity with seen_ and reads the file again through read_keys only when they
 * differ. set_key and delete_key read the file afresh with for_change true, so a key another
 * program wrote meanwhile is kept. write_keys then replaces the file and records the new identity,
 * so the store's own write is not read back.
 */
#include "components/secrets/file_secrets_store.hpp"

#include "components/config/config.hpp"
#include "components/files/private_file.hpp"
#include "base/json_text.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"
#include "base/stored_size.hpp"

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <sys/stat.h>

namespace ostrel::secrets {
namespace json = boost::json;

namespace {

// True for an empty object; a single non-text value makes the whole file unusable as a key file.
bool only_texts(const json::object& keys) {
  return std::all_of(keys.begin(), keys.end(), [](const auto& entry) { return entry.value().is_string(); });
}

// Makes a key file that others may read or write private again. A file that cannot be made
// private keeps its keys usable (they are no less exposed for not being used); the next change
// writes a private file.
void make_private(const std::filesystem::path& file, const struct stat& facts) {
  // 077 keeps the group and other bits: mode 0644 gives 044, which is nonzero, so the file becomes
  // 0600; mode 0600 gives 0 and nothing is done.
  if ((facts.st_mode & 077) == 0) return;
  if (::chmod(file.c_str(), 0600) != 0) {
    spdlog::warn("secrets: {} is readable by others and cannot be made private: {}", file.string(),
                 std::generic_category().message(errno));
    return;
  }
  spdlog::warn("secrets: {} was readable by others; made readable by its owner only", file.string());
}

// Nanoseconds are compared too, so two writes within the same second still differ on a file system
// that records finer times.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::filesystem::path FileSecretsStore::default_path() {
  return base::secret_path(config::OstrelConfig::default_path().parent_path(), base::kProviderKeys);
}

// Two missing files are equal whatever else they hold; existing files must match on every field,
// so a rewrite that keeps the inode still differs by size, mtime or ctime.
bool FileSecretsStore::Identity::operator==(const Identity& other) const {
  if (exists != other.exists) return false;
  return !exists || (dev == other.dev && ino == other.ino && size == other.size && mode == other.mode &&
                     same_time(mtime, other.mtime) && same_time(ctime, other.ctime));
}

// A stat that fails for any reason reads as a missing file.
FileSecretsStore::Identity FileSecretsStore::identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_mtim, st.st_ctim};
}

const json::object& FileSecretsStore::current_keys() const {
  const auto now = std::chrono::steady_clock::now();
  // Within the interval nothing is looked at: with a one-second recheck, calls 0.2 s and 0.9 s
  // after a check both return keys_ as it stands.
  if (loaded_ && now - checked_at_ < recheck_) return keys_;
  // Moved even when the identity turns out unchanged, so the next stat waits a full interval.
  checked_at_ = now;
  // Taken before reading: a change made while the file is read shows as a change next time.
  Identity identity = identity_of(file_);
  // The first call always reads, since loaded_ starts false.
  if (loaded_ && identity == seen_) return keys_;
  try {
    keys_ = read_keys(false);
  } catch (const std::system_error& e) {
    // An unusable file that cannot even be set aside: no key is available until it changes.
    spdlog::warn("secrets: {}; no key is available", e.what());
    keys_ = {};
  }
  // The identity from before the read is kept even when the read gave no keys, so an unchanged
  // unusable file is not read again at every interval.
  seen_ = identity;
  loaded_ = true;
  return keys_;
}

// missing and too_large give no keys in both modes; only not_regular and io_error depend on
// for_change.
json::object FileSecretsStore::read_keys(bool for_change) const {
  const base::FileRead read = base::read_regular_file(file_, {.max_bytes = base::kSettingsFileCap});
  switch (read.outcome) {
    case base::ReadOutcome::ok:
      break;
    case base::ReadOutcome::missing:
      return {};
    case base::ReadOutcome::not_regular:
    case base::ReadOutcome::io_error:
      if (for_change) throw std::system_error(read.code(), "cannot change the keys in " + file_.string());
      spdlog::warn("secrets: cannot read {}: {}; no key is available", file_.string(), read.code().message());
      return {};
    case base::ReadOutcome::too_large: {
      const auto aside = files::set_aside(file_);
      spdlog::warn("secrets: {} is too large to be a key file; kept as {}, no key is stored now", file_.string(),
                   aside.string());
      return {};
    }
  }
  // Runs before parsing, so a file that is then set aside for bad content has also been made
  // private.
  make_private(file_, read.facts);
  boost::system::error_code ec;
  json::value parsed = json::parse(read.bytes, ec);
  // Any parse error, a top level that is not an object (an array, say) or any non-text value sends
  // the file aside.
  if (!ec && parsed.is_object() && only_texts(parsed.get_object())) return std::move(parsed.get_object());
  const auto aside = files::set_aside(file_);
  spdlog::warn("secrets: {} is not a JSON object of key texts; kept as {}, no key is stored now",
               file_.string(), aside.string());
  return {};
}

void FileSecretsStore::write_keys(const json::object& keys) {
  // The trailing newline ends the file text; the cache, identity and check time are updated only
  // after the write returns.
  files::write_atomically(file_, base::to_json_file_text(keys) + "\n");
  keys_ = keys;
  seen_ = identity_of(file_);
  loaded_ = true;
  checked_at_ = std::chrono::steady_clock::now();
}

// A stored empty key counts as absent: with keys {"a":"x","zz":""} and configured providers a and
// b, the result is {a:true, b:false}, and zz is left out.
json::object FileSecretsStore::key_status() const {
  std::lock_guard lock(mutex_);
  const json::object& keys = current_keys();
  auto stored = [&](json::string_view provider) {
    const json::value* key = keys.if_contains(provider);
    // get_string cannot meet a non-text here: read_keys keeps only objects of texts and set_key
    // stores texts.
    return key != nullptr && !key->get_string().empty();
  };
  json::object status;
  for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) status[provider] = stored(provider);
  for (const auto& [provider, key] : keys)
    if (!status.contains(provider) && stored(provider)) status[provider] = true;
  return status;
}

std::string FileSecretsStore::get_key(const std::string& provider) const {
  std::lock_guard lock(mutex_);
  const json::value* key = current_keys().if_contains(provider);
  // A provider without a key and one stored as "" both give "".
  return key != nullptr ? std::string(key->get_string()) : std::string();
}

void FileSecretsStore::set_key(const std::string& provider, const std::string& key) {
  // Checked before locking and reading, so an oversized key leaves the file untouched.
  base::check_storable("the API key", key.size(), kMaxKeyBytes);
  std::lock_guard lock(mutex_);
  // Read from the file, not from keys_, so a key stored elsewhere since the last look is kept.
  json::object keys = read_keys(true);
  keys[provider] = key;
  write_keys(keys);
}

void FileSecretsStore::delete_key(const std::string& provider) {
  std::lock_guard lock(mutex_);
  json::object keys = read_keys(true);
  // Nothing is written when the provider had no key, so a missing file stays missing.
  if (keys.erase(provider) == 0) return;
  write_keys(keys);
}

}  // namespace ostrel::secrets
