/*
 * Maps each connector key to "<key>.json" under the store folder and reads, writes, removes and
 * lists those files. load caps how much it reads and turns a missing, oversized, non-regular or
 * unparsable file into an empty object, logging all but the missing case; only a read error
 * throws. Keys such as "custom/weather" reach the "custom" subfolder, which custom_ids lists.
 */
#include "components/connectors/connector_store.hpp"

#include "components/files/private_file.hpp"
#include "base/json_text.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

namespace ostrel::connectors {
namespace fs = std::filesystem;
namespace json = boost::json;

fs::path ConnectorStore::default_dir(const fs::path& home) {
  return base::secret_path(home / base::kStateFolderName, base::kConnectorSettings);
}

json::object ConnectorStore::load(const std::string& key) const {
  const fs::path path = file(key);
  // Reading stops at kSettingsFileCap bytes, so a huge file is reported as too_large instead of
  // being loaded whole.
  const base::FileRead read = base::read_regular_file(path, {.max_bytes = base::kSettingsFileCap});
  // A connector that was never configured has no file; that is the normal empty case and is not
  // logged.
  if (read.outcome == base::ReadOutcome::missing) return {};
  // A file that exists but cannot be read throws, so the caller learns of it instead of seeing "no
  // settings".
  if (read.outcome == base::ReadOutcome::io_error) throw read.failure(path);
  // The outcomes left here are too_large and not a regular file; both are logged and read as
  // empty.
  if (!read.ok()) {
    spdlog::warn("connectors: {} is {}; its settings are not used", path.string(),
                 read.outcome == base::ReadOutcome::too_large ? "too large to be settings" : "not a regular file");
    return {};
  }
  boost::system::error_code ec;
  json::value parsed = base::parse_json(read.bytes, ec);
  // A parse error and valid JSON that is not an object (an array, a number) are both read as
  // empty.
  if (ec || !parsed.is_object()) {
    spdlog::warn("connectors: {} is not a JSON object; its settings are not used", path.string());
    return {};
  }
  return std::move(parsed.get_object());
}

void ConnectorStore::save(const std::string& key, const json::object& document) const {
  // The whole document is written each time, with a trailing newline.
  files::write_atomically(file(key), base::to_json_file_text(document) + "\n");
}

void ConnectorStore::remove(const std::string& key) const {
  std::error_code ec;
  // std::filesystem::remove reports no error for a missing file, so only a real failure throws.
  fs::remove(file(key), ec);
  if (ec) throw std::system_error(ec, "cannot remove " + file(key).string());
}

bool ConnectorStore::exists(const std::string& key) const {
  std::error_code ec;
  // A failed check counts as absent.
  return fs::exists(file(key), ec);
}

std::vector<std::string> ConnectorStore::custom_ids() const {
  std::vector<std::string> ids;
  std::error_code ec;
  // A missing "custom" folder sets ec and lists nothing; an error partway through ends the listing
  // with the ids found so far.
  for (fs::directory_iterator it(dir_ / "custom", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code type_ec;  // a link that leads nowhere (or in a loop) is no definition
    // The stem is the id: "weather.json" gives "weather".
    if (p.extension() == ".json" && it->is_regular_file(type_ec)) ids.push_back(p.stem().string());
  }
  // Sorting makes the order independent of the folder's listing order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace ostrel::connectors
