/*
 * Maps request paths onto the workspace folder and decides which files count as the user's.
 * resolve follows symbolic links one component at a time. safe_path resolves both the root and the
 * target so that is_within compares real locations, and unfollowed_path does the same for all but
 * the last name. workspace_root reads the config on every call and creates the folder privately
 * before returning it.
 */
#include "gateway/workspace/paths.hpp"

#include "components/config/config.hpp"
#include "components/platform/platform.hpp"
#include "http/http_error.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <deque>
#include <system_error>
#include <vector>

namespace ostrel::gateway::workspace {

namespace fs = std::filesystem;

// HOME wins when it is set and not empty; otherwise the current user's password database entry is
// used, and failing that, the filesystem root.
fs::path home_folder() {
  if (auto home = platform::read_environment("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// Only a leading tilde is expanded: "~" and "~/docs" use home_folder(), "~name/docs" uses that
// user's home, and any other text is returned as it stands.
fs::path expand_user(std::string_view path) {
  if (path.empty() || path.front() != '~') return fs::path(path);
  std::size_t slash = path.find('/');
  std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  fs::path home;
  if (user.empty()) {
    home = home_folder();
  } else {
    const passwd* pw = ::getpwnam(std::string(user).c_str());
    if (pw == nullptr || pw->pw_dir == nullptr) return fs::path(path);  // unknown user: as written
    home = pw->pw_dir;
  }
  return rest.empty() ? home : home / rest;
}

namespace {

// Splits a path text into its components, empty ones and "." dropped.
void push_components(std::deque<std::string>& into, const std::string& text, bool front) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  // front puts the parts before whatever is still pending, in their own order, which is how a
  // link's target is walked before the rest of the original path.
  if (front) into.insert(into.begin(), parts.begin(), parts.end());
  else into.insert(into.end(), parts.begin(), parts.end());
}

}  // namespace

fs::path resolve(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup
  std::deque<std::string> pending;
  push_components(pending, fs::absolute(path).string(), false);
  std::string resolved = "/";
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    // ".." drops the last resolved component and never rises above the root: "/a/b" becomes "/a",
    // and both "/a" and "/" become "/".
    if (name == "..") {
      auto slash = resolved.find_last_of('/');
      resolved.erase(slash == 0 ? 1 : slash);
      continue;
    }
    std::string next = resolved == "/" ? "/" + name : resolved + "/" + name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = std::move(next);  // a real folder or file, or a part that does not exist
      continue;
    }
    if (++links > kMaxLinks)
      throw fs::filesystem_error("too many levels of symbolic links", path,
                                 std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::array<char, 4096> buffer{};
    ssize_t n = ::readlink(next.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
      throw fs::filesystem_error("cannot read a symbolic link", fs::path(next),
                                 std::error_code(n < 0 ? errno : ENAMETOOLONG, std::generic_category()));
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    // A relative target is walked from the folder holding the link, since resolved has not yet
    // taken the link's name; an absolute target starts again from the root.
    if (!target.empty() && target.front() == '/') resolved = "/";
    push_components(pending, target, true);
  }
  return resolved;
}

// Compares whole components without touching the disk, so "/w/ab" is not within "/w/a", and a path
// is within itself.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto strip = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p)
      if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
  };
  auto in = strip(inner), out = strip(outer);
  return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

fs::path default_root() { return home_folder() / "ostrel-workspace"; }

fs::path workspace_root() {
  const config::OstrelConfig cfg = config::OstrelConfig::load();
  const std::string& custom = cfg.cloud_sync.workspace_dir;
  // The folder is handed to system calls as a C string, which ends at the first NUL, so such a
  // value is refused outright.
  if (custom.find('\0') != std::string::npos)
    throw std::runtime_error("the configured workspace folder (cloud_sync.workspace_dir) holds a NUL character");
  fs::path root = custom.empty() ? default_root() : expand_user(custom);
  make_workspace_folder(root);
  return root;
}

void make_workspace_folder(const fs::path& folder) {
  fs::path walked;
  for (const auto& part : fs::absolute(folder)) {
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) == 0) {
      // The umask may have taken the owner's own bits away: the mode is set, not left to it.
      if (::chmod(walked.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot make private", walked, std::error_code(errno, std::generic_category()));
    } else if (const int error = errno; error != EEXIST && !fs::is_directory(walked)) {
      throw fs::filesystem_error("cannot create the folder", walked, std::error_code(error, std::generic_category()));
    }
  }
  // Catches a file already standing at the folder's own name, which the loop lets through as
  // EEXIST.
  if (!fs::is_directory(folder))
    throw fs::filesystem_error("cannot create the folder", folder, std::make_error_code(std::errc::not_a_directory));
}

fs::path safe_path(const fs::path& root, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) throw http::HttpError(400, "Invalid path");
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  fs::path target, resolved_root;
  try {
    target = resolve(root / rel);
    // The root is resolved too, so a workspace folder reached through a link still contains its
    // own files.
    resolved_root = resolve(root);
  } catch (const fs::filesystem_error&) {
    throw http::HttpError(400, "Invalid path");  // a link loop leads nowhere we could check
  }
  if (!is_within(target, resolved_root)) throw http::HttpError(400, "Invalid path");
  return target;
}

std::optional<fs::path> unfollowed_path(const fs::path& root, std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  // A name that is empty (rel ends in a slash), "." or ".." has no single entry to point at, so
  // there is no answer.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string_view parent = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  // Only the parent is resolved and checked. The last name is appended unresolved, so a link there
  // is named itself rather than followed.
  return safe_path(root, parent) / std::string(name);
}

namespace {

// Names of tool folders, caches and secret files, matched anywhere in a relative path.
constexpr std::array<std::string_view, 7> kSkip = {"__pycache__", ".git", "node_modules", ".DS_Store",
                                                   ".venv",       "venv", ".env"};
// Top-level folders named after the product, matched as the whole first component.
constexpr std::array<std::string_view, 4> kSkipTop = {"ostrel", ".ostrel", "ostrel_ai", "ostrel-ai"};

}  // namespace

// The first component must not exactly equal a product folder name, but kSkip names are matched as
// substrings anywhere, so "src/.envrc" is skipped as well as ".git/config".
bool is_user_file(std::string_view rel) {
  std::string_view first = rel.substr(0, rel.find('/'));
  for (auto top : kSkipTop)
    if (first == top) return false;
  for (auto name : kSkip)
    if (rel.find(name) != std::string_view::npos) return false;
  return true;
}

bool skips_whole_folder(std::string_view rel) {
  // Every file below holds the folder's path as a prefix, so it matches whatever the folder matches.
  return !is_user_file(rel);
}

}  // namespace ostrel::gateway::workspace
