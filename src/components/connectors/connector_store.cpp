#include "components/connectors/connector_store.hpp"

#include "components/files/private_file.hpp"
#include "http/json_text.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ostrel::connectors {
namespace fs = std::filesystem;
namespace json = boost::json;

fs::path ConnectorStore::default_dir(const fs::path& home) { return home / ".ostrel" / "connectors"; }

json::object ConnectorStore::load(const std::string& key) const {
  const fs::path path = file(key);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (fs::exists(path, ec)) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  json::value parsed = http::parse_json(text.str(), ec);
  if (ec || !parsed.is_object()) {
    spdlog::warn("connectors: {} is not a JSON object; its settings are not used", path.string());
    return {};
  }
  return std::move(parsed.get_object());
}

void ConnectorStore::save(const std::string& key, const json::object& document) const {
  files::write_atomically(file(key), http::to_json_file_text(document) + "\n");
}

void ConnectorStore::remove(const std::string& key) const {
  std::error_code ec;
  fs::remove(file(key), ec);
  if (ec) throw std::system_error(ec, "cannot remove " + file(key).string());
}

bool ConnectorStore::exists(const std::string& key) const {
  std::error_code ec;
  return fs::exists(file(key), ec);
}

std::vector<std::string> ConnectorStore::custom_ids() const {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(dir_ / "custom", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".json" && it->is_regular_file()) ids.push_back(p.stem().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace ostrel::connectors
