#include "gateway/routes/files.hpp"

#include "gateway/media_types.hpp"

#include "gateway/workspace/paths.hpp"
#include "http/file_sender.hpp"
#include "base/open_beneath.hpp"
#include "http/response.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::gateway::routes {

namespace {

namespace fs = std::filesystem;

// The path as the client wrote it, with empty and "." components dropped ("a//b/./c/" -> "a/b/c").
std::string normalised(std::string_view text) {
  std::string out = !text.empty() && text.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = std::min(text.find('/', start), text.size());
    std::string_view part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = slash + 1;
  }
  return out.empty() ? "." : out;
}

}  // namespace

awaitable<Result> download_file(Call& call, const AppState&) {
  const std::string given = call.text("path").value_or("");
  // No file has a NUL in its name; the system calls would stop reading at it.
  if (given.find('\0') != std::string::npos) throw HttpError(404, "File not found");
  const std::string path = normalised(given);
  // Everything below is decided on the file opened here and the answer sends that very file, so
  // no link or name swapped meanwhile changes what is served.
  base::FileRead opened;
  base::UniqueFd fd = base::open_regular_file(path, opened);
  if (opened.facts.st_ino == 0 || !S_ISREG(opened.facts.st_mode)) throw HttpError(404, "File not found");
  std::optional<fs::path> resolved = base::path_of(fd.fd);
  if (!resolved) {
    // The system cannot name an open file: its name, resolved, must still lead to it.
    std::error_code ec;
    resolved = fs::canonical(fs::absolute(path), ec);
    struct stat named {};
    if (ec || ::stat(resolved->c_str(), &named) != 0 || named.st_dev != opened.facts.st_dev ||
        named.st_ino != opened.facts.st_ino)
      throw HttpError(403, "Access denied");
  }
  // The home folder is compared as its canonical path, like the file: a home reached through a
  // link still holds its files.
  std::error_code home_ec;
  fs::path home = fs::canonical(workspace::home_folder(), home_ec);
  if (home_ec) home = workspace::home_folder();
  const std::array<fs::path, 2> allowed{home, "/tmp"};
  if (std::none_of(allowed.begin(), allowed.end(), [&](const fs::path& root) { return workspace::is_within(*resolved, root); }))
    throw HttpError(403, "Access denied");
  if (base::is_secret_file(opened.facts)) throw HttpError(403, "Access denied");
  if (!opened.ok()) throw HttpError(404, "File not found");
  boost::beast::error_code ec;
  auto file = std::make_shared<http::OpenFile>(http::OpenFile::adopt(fd.release(), ec));
  if (ec) throw HttpError(404, "File not found");
  const std::string name = fs::path(path).filename().string();
  co_return http::file_response(std::move(file), std::move(*resolved), name, media_type_of(name));
}

}  // namespace ostrel::gateway::routes
