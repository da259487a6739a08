#include "components/secrets/file_secrets_store.hpp"

#include "components/config/config.hpp"
#include "components/files/private_file.hpp"
#include "http/json_text.hpp"

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <sys/stat.h>

namespace ostrel::secrets {
namespace json = boost::json;

namespace {

bool only_texts(const json::object& keys) {
  return std::all_of(keys.begin(), keys.end(), [](const auto& entry) { return entry.value().is_string(); });
}

// Makes a key file that others may read or write private again.
void make_private(const std::filesystem::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0 || (facts.st_mode & 077) == 0) return;
  if (::chmod(file.c_str(), 0600) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make " + file.string() + " private");
  spdlog::warn("secrets: {} was readable by others; made readable by its owner only", file.string());
}

}  // namespace

std::filesystem::path FileSecretsStore::default_path() {
  return config::OstrelConfig::default_path().parent_path() / "secrets.json";
}

json::object FileSecretsStore::read_keys() const {
  std::optional<std::string> text = files::read_file(file_);
  if (!text) return {};
  make_private(file_);
  boost::system::error_code ec;
  json::value parsed = json::parse(*text, ec);
  if (!ec && parsed.is_object() && only_texts(parsed.get_object())) return std::move(parsed.get_object());
  const auto aside = files::set_aside(file_);
  spdlog::warn("secrets: {} is not a JSON object of key texts; kept as {}, no key is stored now",
               file_.string(), aside.string());
  return {};
}

void FileSecretsStore::write_keys(const json::object& keys) {
  files::write_atomically(file_, http::to_json_file_text(keys) + "\n");
}

json::object FileSecretsStore::key_status() const {
  const json::object keys = read_keys();
  auto stored = [&](json::string_view provider) {
    const json::value* key = keys.if_contains(provider);
    return key != nullptr && !key->get_string().empty();
  };
  json::object status;
  for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) status[provider] = stored(provider);
  for (const auto& [provider, key] : keys)
    if (!status.contains(provider) && stored(provider)) status[provider] = true;
  return status;
}

std::string FileSecretsStore::get_key(const std::string& provider) const {
  const json::object keys = read_keys();
  const json::value* key = keys.if_contains(provider);
  return key != nullptr ? std::string(key->get_string()) : std::string();
}

void FileSecretsStore::set_key(const std::string& provider, const std::string& key) {
  json::object keys = read_keys();
  keys[provider] = key;
  write_keys(keys);
}

void FileSecretsStore::delete_key(const std::string& provider) {
  json::object keys = read_keys();
  if (keys.erase(provider) == 0) return;
  write_keys(keys);
}

}  // namespace ostrel::secrets
