#include "gateway/workspace/workspace_router.hpp"

#include "gateway/workspace/answer_schemas.hpp"
#include "gateway/workspace/file_text.hpp"
#include "gateway/workspace/paths.hpp"
#include "gateway/workspace/root_folder.hpp"
#include "gateway/workspace/walk.hpp"
#include "http/file_sender.hpp"
#include "http/http_error.hpp"
#include "base/json_text.hpp"
#include "http/records.hpp"
#include "http/response.hpp"
#include "base/open_beneath.hpp"
#include "base/safe_read.hpp"
#include "base/secret_files.hpp"

#include "components/config/config.hpp"
#include "components/files/atomic_write.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::gateway {

// Bodies of POST /workspace/files and PATCH /workspace. Every field is optional; a value that
// is not a string is refused with 422 before the handler runs.
struct WorkspaceFileCreate {
  std::string path = "untitled.txt";
  std::string content;
  static constexpr std::array<std::string_view, 0> kRequired{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceFileCreate, (), (path, content))

struct WorkspaceDirUpdate {
  http::PathText workspace_dir;
  static constexpr std::array<std::string_view, 0> kRequired{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceDirUpdate, (), (workspace_dir))

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::asio::awaitable;
using http::Call;
using http::HttpError;
using http::Result;
using namespace workspace;

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

double mtime_of(const struct stat& st) { return seconds_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

// A path relative to `base` with "/" separators; `path` lies inside `base` (both resolved).
std::string relative_text(const fs::path& path, const fs::path& base) {
  return path.lexically_relative(base).generic_string();
}

// Files the workspace routes write get the mode any new file of the user's gets, except that
// no write bit for group or others is ever added; folders likewise.
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0755;

// A file a client's path names, open for reading, with the opened file's facts.
struct ExistingFile {
  fs::path path;  // resolved
  base::UniqueFd fd;
  struct stat facts {};
};

// 404 when the path names no regular file, 403 when the file holds one of the gateway's secrets.
ExistingFile open_existing_file(const std::string& file_path) {
  RootFolder root(workspace_root());
  return root.settled([&] {
    const RootFolder::Place place = root.locate(file_path);
    base::FileRead opened;
    base::UniqueFd fd = base::open_regular_file_at(root.fd(), place.rel, opened);
    const bool found = opened.outcome == base::ReadOutcome::ok ||
                       (opened.outcome == base::ReadOutcome::io_error && opened.facts.st_ino != 0);
    if (opened.outcome == base::ReadOutcome::io_error && !found) throw_open_error(opened.error, "cannot open", place.path);
    if (!found) throw HttpError(404, "File not found");
    if (base::is_secret_file(opened.facts)) throw HttpError(403, "Access denied");
    if (!opened.ok()) throw_open_error(opened.error, "cannot read", place.path);
    return ExistingFile{place.path, std::move(fd), opened.facts};
  });
}

// ---- handlers (each runs its file-system work on the pool) ----

// The manifest and the listing can hold a hundred thousand entries: they are written as JSON text
// while the entries are met, never held as a tree of JSON values (several times the text's size).

// {"files":[{"path":…,"size":…,"mtime":…},…],"total":…}
std::string manifest_text() {
  RootFolder root(workspace_root());
  const base::SecretFiles secrets = base::SecretFiles::now();  // once for the whole walk
  std::string text = R"({"files":[)";
  std::uint64_t total = 0;
  walk_files(
      root.fd(),
      [&](const FileFacts& f) {
        if (!is_user_file(f.rel) || secrets.holds(f.device, f.inode)) return;
        text += total == 0 ? R"({"path":)" : R"(,{"path":)";
        base::append_json_string(text, f.rel);
        text += R"(,"size":)";
        text += std::to_string(f.size);
        text += R"(,"mtime":)";
        base::append_json_number(text, f.mtime);
        text += '}';
        ++total;
      },
      WalkOptions{skips_whole_folder});
  text += R"(],"total":)";
  text += std::to_string(total);
  text += '}';
  return text;
}

// The names in the folder open as `fd` (taken over), sorted.
std::vector<std::string> sorted_names(int fd, const fs::path& folder) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    throw_errno("cannot list", folder);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// {"files":[{"name":…,"path":…,"type":…,"size":…,"mtime":…},…],"path":…}
std::string list_folder_text(const std::string& path) {
  RootFolder root(workspace_root());
  return root.settled([&] {
    const RootFolder::Place place = path.empty() ? RootFolder::Place{root.resolved(), {}} : root.locate(path);
    const int opened = base::open_beneath(root.fd(), place.rel, O_RDONLY | O_DIRECTORY);
    if (opened < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      // A file there is an error; nothing there is "not found".
      struct stat st {};
      if (errno == ENOTDIR && ::fstatat(root.fd(), place.rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw_errno("cannot list", place.path);
      throw HttpError(404, "Path not found");
    }
    base::UniqueFd folder(checked_open(opened, "cannot list", place.path));
    const int dir = folder.fd;
    const std::vector<std::string> names = sorted_names(::fcntl(dir, F_DUPFD_CLOEXEC, 0), place.path);
    std::string text = R"({"files":[)";
    for (const std::string& name : names) {
      struct stat st {};
      // A dangling link is listed with its own facts: a "file" without a size.
      if (::fstatat(dir, name.c_str(), &st, 0) != 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw_errno("cannot read the facts of", place.path / name);
      std::string size = "null";
      if (S_ISREG(st.st_mode)) size = std::to_string(static_cast<std::uint64_t>(st.st_size));
      text += &name == &names.front() ? R"({"name":)" : R"(,{"name":)";
      base::append_json_string(text, name);
      text += R"(,"path":)";
      base::append_json_string(text, relative_text(place.path / name, root.resolved()));
      text += S_ISDIR(st.st_mode) ? R"(,"type":"directory")" : R"(,"type":"file")";
      text += R"(,"size":)";
      text += size;
      text += R"(,"mtime":)";
      base::append_json_number(text, mtime_of(st));
      text += '}';
    }
    text += R"(],"path":)";
    base::append_json_string(text, path.empty() ? std::string("/") : path);
    text += '}';
    return text;
  });
}

json::value read_text_or_base64(const std::string& file_path) {
  ExistingFile file = open_existing_file(file_path);
  base::FileRead read;
  read.facts = file.facts;
  base::read_all(file.fd.fd, std::numeric_limits<std::uint64_t>::max(), read);
  if (read.outcome == base::ReadOutcome::io_error) throw fs::filesystem_error("cannot read", file.path, read.code());
  std::string bytes = std::move(read.bytes);
  bool binary = !valid_utf8(bytes);
  json::object out;
  out["path"] = file_path;
  out["content"] = binary ? base64(bytes) : std::move(bytes);
  out["binary"] = binary;
  out["size"] = static_cast<std::uint64_t>(file.facts.st_size);
  out["mtime"] = mtime_of(file.facts);
  return out;
}

http::Response download(const std::string& file_path) {
  ExistingFile file = open_existing_file(file_path);
  boost::beast::error_code ec;
  auto opened = std::make_shared<http::OpenFile>(http::OpenFile::adopt(file.fd.release(), ec));
  if (ec) throw fs::filesystem_error("cannot open", file.path, ec);
  return http::file_response(std::move(opened), file.path, file.path.filename().string(), "application/octet-stream");
}

// Writes `content` as the file at `place`: a temporary file beside it, synced and renamed over it,
// so a failed write leaves the old file as it was and a new file never half-written. The file
// keeps its mode; a new one gets the mode of a new file. Folders made for a new file that cannot
// be written are removed again.
void replace_file(const RootFolder& root, const RootFolder::Place& place, std::string_view content) {
  if (place.rel.empty()) throw fs::filesystem_error("cannot write", place.path, std::make_error_code(std::errc::is_a_directory));
  std::vector<base::MadeFolder> made;
  base::UniqueFd parent(checked_open(base::make_folders_beneath(root.fd(), place.rel.parent_path(), kNewFolderMode, made),
                                     "cannot create the folder of", place.path));
  const std::string name = place.rel.filename().string();
  try {
    struct stat st {};
    if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) throw PathChanged{};  // the name check saw no link here
      if (S_ISDIR(st.st_mode)) throw fs::filesystem_error("cannot write", place.path, std::make_error_code(std::errc::is_a_directory));
      if (!S_ISREG(st.st_mode)) throw fs::filesystem_error("cannot write", place.path, base::not_regular_file_error());
      files::write_atomically_at(parent.fd, place.path.parent_path(), name, content, st.st_mode & 07777, files::ModeRule::exact);
    } else if (errno == ENOENT) {
      files::write_atomically_at(parent.fd, place.path.parent_path(), name, content, kNewFileMode, files::ModeRule::umask_applies);
    } else {
      throw_errno("cannot read the facts of", place.path);
    }
  } catch (...) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
      ::unlinkat(folder->parent.fd, folder->name.c_str(), AT_REMOVEDIR);  // only while still empty
    throw;
  }
}

json::value create(const WorkspaceFileCreate& body) {
  RootFolder root(workspace_root());
  return root.settled([&] {
    const RootFolder::Place place = root.locate(body.path);
    replace_file(root, place, body.content);
    return json::value{{"path", relative_text(place.path, root.resolved())}, {"size", static_cast<std::uint64_t>(body.content.size())}};
  });
}

json::value remove(const std::string& file_path) {
  RootFolder root(workspace_root());
  return root.settled([&] {
    const RootFolder::Place target = root.locate(file_path);  // where a link points must obey the path rule too
    // A link is removed itself, as rm does; what it points to stays.
    if (auto named = unfollowed_path(root.path(), file_path)) {
      const fs::path parent_rel = named->parent_path().lexically_relative(root.resolved());
      const int opened = base::open_beneath(root.fd(), parent_rel == "." ? fs::path() : parent_rel, O_PATH | O_DIRECTORY);
      // A missing folder holds no link; the path is then looked at as a whole below.
      base::UniqueFd parent(opened < 0 && (errno == ENOENT || errno == ENOTDIR)
                                ? -1
                                : checked_open(opened, "cannot open", named->parent_path()));
      const std::string name = named->filename().string();
      struct stat own {};
      if (parent.fd >= 0 && ::fstatat(parent.fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
        if (::unlinkat(parent.fd, name.c_str(), 0) != 0) throw_errno("cannot delete", *named);
        return json::value{{"deleted", file_path}};
      }
    }
    // One request must not wipe the user's whole workspace.
    if (target.rel.empty()) throw HttpError(400, "Cannot delete the workspace root");
    const int opened = base::open_beneath(root.fd(), target.rel.parent_path(), O_PATH | O_DIRECTORY);
    if (opened < 0 && (errno == ENOENT || errno == ENOTDIR)) throw HttpError(404, "Not found");
    base::UniqueFd parent(checked_open(opened, "cannot open", target.path.parent_path()));
    const std::string name = target.rel.filename().string();
    struct stat st {};
    if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) throw HttpError(404, "Not found");
      throw_errno("cannot delete", target.path);
    }
    if (!base::remove_at(parent.fd, name)) throw_errno("cannot delete", target.path);
    return json::value{{"deleted", file_path}};
  });
}

json::value info() {
  RootFolder root(workspace_root());
  std::uint64_t total = 0, count = 0;
  walk_files(root.fd(), [&](const FileFacts& f) {
    total += f.size;
    ++count;
  });
  const config::OstrelConfig cfg = config::OstrelConfig::load();
  json::object out;
  out["path"] = root.path().string();
  out["default_path"] = default_root().string();
  out["custom_path"] = cfg.cloud_sync.workspace_dir;
  out["total_size_bytes"] = total;
  out["file_count"] = count;
  return out;
}

json::value set_dir(const WorkspaceDirUpdate& body) {
  std::string new_dir = body.workspace_dir.value;
  if (!new_dir.empty()) {
    fs::path canonical = resolve(expand_user(new_dir));
    make_workspace_folder(canonical);
    new_dir = canonical.string();
  }
  config::OstrelConfig cfg = config::OstrelConfig::load();
  cfg.update(json::object{{"cloud_sync", json::object{{"workspace_dir", new_dir}}}});
  fs::path root = workspace_root();
  return json::object{{"path", root.string()}, {"custom_path", new_dir}};
}

}  // namespace

http::Router create_workspace_router(base::WorkerPool& pool) {
  using enum http::Returns;
  constexpr auto GET = http::Verb::get;
  constexpr auto POST = http::Verb::post;
  constexpr auto DELETE = http::Verb::delete_;
  constexpr auto PATCH = http::Verb::patch;
  base::WorkerPool* p = &pool;
  // Answers that can be large (a manifest of every file, a whole file) are written out as JSON
  // text on the pool too, so the event loop only sends them.
  auto text_answer = [p](auto work) -> http::Handler {
    return [p, work](Call& call) -> awaitable<Result> {
      co_return co_await base::run_blocking(*p, [&] { return http::json_response(work(call)); });
    };
  };
  // Answers that `work` writes as JSON text itself.
  auto json_text_answer = [p](auto work) -> http::Handler {
    return [p, work](Call& call) -> awaitable<Result> {
      co_return co_await base::run_blocking(*p, [&] { return http::raw_response(work(call), "application/json"); });
    };
  };
  auto value_answer = [p](auto work) -> http::Handler {
    return [p, work](Call& call) -> awaitable<Result> {
      co_return co_await base::run_blocking(*p, [&] { return work(call); });
    };
  };

  http::Router r("/workspace");
  r.add({GET, "/manifest", "local_manifest", json_text_answer([](Call&) { return manifest_text(); }), own_response,
         {}, {}, "Return all workspace files with mtime for sync diff.", manifest_schema});
  r.add({GET, "/files", "list_files", json_text_answer([](Call& c) { return list_folder_text(c.text("path").value_or("")); }),
         own_response, {http::ParamSpec{"path", http::ParamIn::query, http::ParamType::text, false, json::value("")}},
         {}, {}, listing_schema});
  r.add({GET, "/files/{file_path:path}", "read_file",
         text_answer([](Call& c) { return read_text_or_base64(c.path("file_path")); }), own_response, {}, {}, {},
         file_read_schema});
  r.add({GET, "/download/{file_path:path}", "download_file",
         value_answer([](Call& c) { return download(c.path("file_path")); }), file},
        download_schema);
  r.add({POST, "/files", "create_file", value_answer([](Call& c) { return create(c.body<WorkspaceFileCreate>()); }),
         mapping, {}, http::large_body(http::record_body<WorkspaceFileCreate>("WorkspaceFileCreate"))},
        file_created_schema);
  r.add({DELETE, "/files/{file_path:path}", "delete_file",
         value_answer([](Call& c) { return remove(c.path("file_path")); }), mapping},
        file_deleted_schema);
  r.add({GET, "", "workspace_info", value_answer([](Call&) { return info(); }), mapping}, info_schema);
  r.add({PATCH, "", "set_workspace_dir", value_answer([](Call& c) { return set_dir(c.body<WorkspaceDirUpdate>()); }),
         mapping, {}, http::record_body<WorkspaceDirUpdate>("WorkspaceDirUpdate"),
         "Change the local workspace directory.\n\n"
         "Body: {\"workspace_dir\": \"/path/to/folder\"}; an empty value returns to the default folder "
         "~/ostrel-workspace."},
        dir_set_schema);
  return r;
}

}  // namespace ostrel::gateway
