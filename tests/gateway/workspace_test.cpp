// The workspace router on a small tree in a temporary home folder.
#include "gateway/workspace/paths.hpp"
#include "gateway/workspace/workspace_router.hpp"
#include "http/http_error.hpp"
#include "support/test_client.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gateway {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Each test gets its own TempHome, and the tests expect the router's default workspace to be the
// ostrel-workspace folder in that home.
class WorkspaceTest : public ::testing::Test {
 protected:
  ostrel::testing::TempHome temp_home_{"ostrel-ws"};
  // Members are initialized in declaration order, so temp_home_ must come before home_, and home_
  // before root_; reordering them would read an unset path.
  const std::filesystem::path home_ = temp_home_.path();

  // The file is written in binary mode from a string_view, so embedded NULs and CR/LF bytes (as in
  // the PNG test) reach disk unchanged.
  static void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // notes/a.md, .git/HEAD and ostrel/state.json in the workspace.
  void make_tree() {
    // Sizes are 7, 21 and 2 bytes; the totals test adds them up, so changing this text changes its
    // expected numbers.
    write(root_ / "notes/a.md", "# plan\n");
    write(root_ / ".git/HEAD", "ref: refs/heads/main\n");
    write(root_ / "ostrel/state.json", "{}");
  }

  const fs::path root_ = home_ / "ostrel-workspace";
  base::WorkerPool pool_{2};
  // The router takes the pool by reference, so pool_ must be declared before router_, and router_
  // before client_.
  http::Router router_ = create_workspace_router(pool_);
  testing::TestClient client_{router_};
};

TEST_F(WorkspaceTest, SafePathKeepsEveryPathInsideTheRoot) {
  fs::create_directories(root_ / "a");
  fs::create_directories(home_ / "outside");
  // This folder's name starts with the root's name, so refusing "../ostrel-workspace-old/x" shows
  // that containment is judged by path components and not by a string prefix.
  fs::create_directories(home_ / "ostrel-workspace-old");
  fs::create_symlink(home_ / "outside", root_ / "out");
  // A link is judged by where it points, whether or not its target exists, so "dangling" leads
  // outside and is refused.
  fs::create_symlink(home_ / "outside/new.txt", root_ / "dangling");  // target does not exist yet
  struct Case {
    std::string rel;
    std::optional<fs::path> expected;  // absent: 400 "Invalid path"
  };
  // Leading slashes count from the root and ".." is collapsed first: "a/../b" becomes root/b,
  // while "a/../../b" climbs one level above the root and is refused.
  const Case cases[] = {
      {"", root_},
      {"/", root_},
      {"///", root_},
      {".", root_},
      {"a/../b", root_ / "b"},
      {"/notes/a.md", root_ / "notes/a.md"},
      {"../x", std::nullopt},
      {"a/../../b", std::nullopt},
      {"out/secret.txt", std::nullopt},
      {"dangling", std::nullopt},
      {"../ostrel-workspace-old/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    if (c.expected) {
      EXPECT_EQ(workspace::safe_path(root_, c.rel), *c.expected);
    } else {
      // A refused path must throw HttpError; returning any path at all counts as a failure through
      // ADD_FAILURE.
      try {
        workspace::safe_path(root_, c.rel);
        ADD_FAILURE() << "accepted";
      } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status, 400u);
        EXPECT_EQ(e.detail, "Invalid path");
      }
    }
  }
}

// "ostrel/log.txt" is skipped while "docs/ostrel/readme.md" and "Ostrel/x.txt" are kept, and
// ".git" is skipped even below "src"; "x.env" is skipped while "environment.txt" is kept.
TEST(WorkspaceUserFiles, SkipSetsDecideWhatTheManifestHolds) {
  for (std::string_view rel : {".git/config", "src/.git/HEAD", ".gitignore", "node_modules/a/index.js",
                               "notes/.DS_Store", "app/__pycache__/m.pyc", "x.env", "ostrel/log.txt",
                               ".ostrel/state.json", "ostrel-ai/a.txt", "my-venv-notes.txt"})
    EXPECT_FALSE(workspace::is_user_file(rel)) << rel;
  for (std::string_view rel : {"notes/plan.md", "docs/ostrel/readme.md", "environment.txt", "Ostrel/x.txt"})
    EXPECT_TRUE(workspace::is_user_file(rel)) << rel;
}

TEST_F(WorkspaceTest, EmptyWorkspaceIsCreatedAndEmpty) {
  // The root does not exist before this first request, and asking for the manifest creates it, as
  // the next check shows.
  EXPECT_EQ(client_.get("/workspace/manifest").json(), json::parse(R"({"files":[],"total":0})"));
  EXPECT_TRUE(fs::is_directory(root_));
  auto info = client_.get("/workspace").json();
  // With no custom folder configured, custom_path is the empty string and path equals
  // default_path.
  EXPECT_EQ(info, (json::value{{"path", root_.string()},
                               {"default_path", root_.string()},
                               {"custom_path", ""},
                               {"total_size_bytes", 0},
                               {"file_count", 0}}));
}

TEST_F(WorkspaceTest, ManifestSkipsToolFoldersWhileTotalsAndListingShowEverything) {
  make_tree();
  fs::create_symlink(root_ / "notes/a.md", root_ / "link.md");
  auto manifest_answer = client_.get("/workspace/manifest");
  auto manifest = manifest_answer.json().as_object();
  // Only notes/a.md and link.md count: .git/HEAD and ostrel/state.json sit in folders the manifest
  // skips.
  EXPECT_EQ(manifest.at("total"), 2);
  json::array files = manifest.at("files").as_array();
  // The test does not rely on manifest order, so it sorts by path: "link.md" comes before
  // "notes/a.md".
  std::sort(files.begin(), files.end(), [](const json::value& a, const json::value& b) {
    return a.at("path").as_string() < b.at("path").as_string();
  });
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "notes/a.md").c_str(), &st), 0);
  // The expected time keeps nanoseconds, as seconds plus tv_nsec times 1e-9, to match what the
  // router serves.
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
  // The served text holds the exact modification time; Boost.JSON's own number parser may
  // land one unit in the last place away, so the parsed value is compared within rounding.
  const std::string mtime_text = base::to_json(json::value(mtime));
  // Searching the raw body for the exact text checks the served digits without going through the
  // JSON parser.
  EXPECT_NE(manifest_answer.raw.body.find("\"mtime\":" + mtime_text), std::string::npos) << manifest_answer.raw.body;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(files[i].at("mtime").as_double(), mtime);  // the link gives the target's facts
    // mtime is removed once checked, so the remaining objects can be compared whole.
    files[i].as_object().erase("mtime");
  }
  EXPECT_EQ(files[0], (json::value{{"path", "link.md"}, {"size", 7}}));
  EXPECT_EQ(files[1], (json::value{{"path", "notes/a.md"}, {"size", 7}}));

  auto info = client_.get("/workspace").json();
  // Totals count every file, skipped folders and the link included: link.md, notes/a.md, .git/HEAD
  // and ostrel/state.json give 4.
  EXPECT_EQ(info.at("file_count"), 4);
  // The link counts with its target's size, so this is 7 + 7 + 21 + 2 = 37 bytes.
  EXPECT_EQ(info.at("total_size_bytes"), 7 + 7 + 21 + 2);

  auto root_listing = client_.get("/workspace/files").json();
  EXPECT_EQ(root_listing.at("path"), "/");
  std::vector<std::string> names;
  for (const auto& e : root_listing.at("files").as_array()) names.emplace_back(e.at("name").as_string());
  // The expected order is byte order of the names: '.' sorts before 'l', 'n' and 'o'.
  EXPECT_EQ(names, (std::vector<std::string>{".git", "link.md", "notes", "ostrel"}));
  // Index 2 is "notes" in that order; folders carry their path from the root, type "directory" and
  // a null size.
  const auto& folder = root_listing.at("files").as_array()[2].as_object();
  EXPECT_EQ(folder.at("path"), "notes");
  EXPECT_EQ(folder.at("type"), "directory");
  EXPECT_TRUE(folder.at("size").is_null());

  // Entries in a subfolder listing carry paths from the workspace root ("notes/a.md"), not from
  // the listed folder.
  auto notes = client_.get("/workspace/files?path=notes").json();
  EXPECT_EQ(notes.at("path"), "notes");
  const auto& entry = notes.at("files").as_array().at(0).as_object();
  EXPECT_EQ(entry.at("path"), "notes/a.md");
  EXPECT_EQ(entry.at("type"), "file");
  EXPECT_EQ(entry.at("size"), 7);

  // A missing folder in a listing gives "Path not found", unlike the "File not found" that reads
  // give.
  auto missing = client_.get("/workspace/files?path=nothing");
  EXPECT_EQ(missing.status(), 404u);
  EXPECT_EQ(missing.json(), json::parse(R"({"detail":"Path not found"})"));
}

// Manifest and listing are written as text while the folders are read: names that need escapes
// and an empty folder must still give valid JSON with the names unchanged.
TEST_F(WorkspaceTest, ManifestAndListingKeepNamesThatNeedEscapes) {
  // Each name holds a quote, a backslash, non-ASCII UTF-8 bytes or a newline, so each one needs
  // escaping or care when written into JSON.
  const std::vector<std::string> names{"a\"quote\".txt", "back\\slash.md", "caf\xc3\xa9 \xf0\x9f\x98\x80.md", "new\nline.txt"};
  for (const auto& name : names) write(root_ / "odd" / name, "x");
  fs::create_directories(root_ / "empty");

  const json::value manifest = client_.get("/workspace/manifest").json();
  std::vector<std::string> in_manifest;
  for (const auto& f : manifest.at("files").as_array())
    in_manifest.emplace_back(f.at("path").as_string());
  // Manifest order is not relied on; the names vector is already in byte order, so after sorting
  // the two can be compared directly.
  std::sort(in_manifest.begin(), in_manifest.end());
  std::vector<std::string> expected;
  for (const auto& name : names) expected.push_back("odd/" + name);
  EXPECT_EQ(in_manifest, expected);

  const json::value listing = client_.get("/workspace/files?path=odd").json();
  std::vector<std::string> listed;
  for (const auto& f : listing.at("files").as_array())
    listed.emplace_back(f.at("name").as_string());
  // The listing is compared unsorted, so it must come back in byte order of the names.
  EXPECT_EQ(listed, names);
  EXPECT_EQ(client_.get("/workspace/files?path=empty").json(), json::parse(R"({"files":[],"path":"empty"})"));
}

TEST_F(WorkspaceTest, ReadGivesTextOrBase64) {
  // The explicit length of 17 keeps the embedded NUL bytes that a C-string constructor would cut
  // off.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
  write(root_ / "img/p.png", png);
  write(root_ / "t.txt", "h\xc3\xa9llo");
  write(root_ / "empty", "");
  auto image = client_.get("/workspace/files/img/p.png").json();
  EXPECT_EQ(image.at("path"), "img/p.png");
  EXPECT_EQ(image.at("binary"), true);
  // 17 bytes are five 3-byte groups (20 characters) plus 2 bytes (3 characters and one '='),
  // giving 24 characters of base64.
  EXPECT_EQ(image.at("content"), "iVBORw0KGgoAAAANSUhEUv8=");
  EXPECT_EQ(image.at("size"), 17);
  EXPECT_TRUE(image.at("mtime").is_double());

  auto text = client_.get("/workspace/files/t.txt").json();
  // Valid UTF-8 with non-ASCII bytes is served as text, not as base64.
  EXPECT_EQ(text.at("content"), "h\xc3\xa9llo");
  EXPECT_EQ(text.at("binary"), false);
  auto empty = client_.get("/workspace/files/empty").json();
  EXPECT_EQ(empty.at("content"), "");
  EXPECT_EQ(empty.at("binary"), false);

  // Reads and downloads give the same 404 for a folder as for a missing file.
  for (const char* target : {"/workspace/files/nothing.txt", "/workspace/files/img", "/workspace/download/img",
                             "/workspace/download/nothing.txt"}) {
    auto r = client_.get(target);
    EXPECT_EQ(r.status(), 404u) << target;
    EXPECT_EQ(r.json(), json::parse(R"({"detail":"File not found"})")) << target;
  }
}

TEST_F(WorkspaceTest, DownloadNamesTheLinkedFile) {
  write(root_ / "docs/report v2.pdf", "%PDF");
  fs::create_symlink(root_ / "docs/report v2.pdf", root_ / "latest");
  // "latest" is a link, and the download serves the file it points to.
  auto r = client_.get("/workspace/download/latest");
  ASSERT_EQ(r.status(), 200u);
  EXPECT_EQ(r.raw.file, root_ / "docs/report v2.pdf");
  EXPECT_EQ(r.raw.content_type, "application/octet-stream");
  // The attachment takes the target's name, not the link's, with its space kept inside the quotes.
  EXPECT_EQ(*r.header("Content-Disposition"), "attachment; filename=\"report v2.pdf\"");
}

TEST_F(WorkspaceTest, CreateWritesTextAndMakesFolders) {
  // An empty body falls back to "untitled.txt" with empty content.
  auto r = client_.post("/workspace/files", json::object{});
  EXPECT_EQ(r.json(), json::parse(R"({"path":"untitled.txt","size":0})"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "untitled.txt"));

  // The leading slash is dropped and "b/.." collapsed, so the file lands at a/c.txt; folder a is
  // created, and "x\ny" is 3 bytes.
  r = client_.post("/workspace/files", json::object{{"path", "/a/b/../c.txt"}, {"content", "x\ny"}});
  EXPECT_EQ(r.json(), json::parse(R"({"path":"a/c.txt","size":3})"));
  EXPECT_EQ(client_.get("/workspace/files/a/c.txt").json().at("content"), "x\ny");

  // Both fields have the wrong type, and each gives its own entry in the 422 detail list.
  r = client_.post("/workspace/files", json::object{{"path", 7}, {"content", nullptr}});
  EXPECT_EQ(r.status(), 422u);
  EXPECT_EQ(r.json().at("detail").as_array().size(), 2u);
}

TEST_F(WorkspaceTest, DeleteRemovesSubtreesButNeverTheRoot) {
  make_tree();
  auto r = client_.del("/workspace/files/notes");
  EXPECT_EQ(r.json(), json::parse(R"({"deleted":"notes"})"));
  EXPECT_FALSE(fs::exists(root_ / "notes"));

  r = client_.del("/workspace/files/notes");
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.json(), json::parse(R"({"detail":"Not found"})"));
  EXPECT_EQ(client_.del("/workspace/files/notes/gone/x.txt").status(), 404u);  // its folders are missing too

  // Each of these targets resolves to the root itself ("ostrel/.." climbs back to it), and the
  // refusal has its own detail, not "Invalid path".
  for (const char* target : {"/workspace/files/", "/workspace/files//", "/workspace/files/.", "/workspace/files/ostrel/.."}) {
    r = client_.del(target);
    EXPECT_EQ(r.status(), 400u) << target;
    EXPECT_EQ(r.json(), json::parse(R"({"detail":"Cannot delete the workspace root"})")) << target;
  }
  // After the refused deletes, the rest of the tree is still in place.
  EXPECT_TRUE(fs::exists(root_ / ".git/HEAD"));
}

TEST_F(WorkspaceTest, EveryPathTakingEndpointRefusesAnEscape) {
  fs::create_directories(root_);
  write(home_ / "secret.txt", "s");
  // Each request names a path one level above the root, in the query, in the file path or in the
  // download path.
  const std::pair<http::Verb, std::string> requests[] = {
      {http::Verb::get, "/workspace/files?path=../"},       {http::Verb::get, "/workspace/files/../secret.txt"},
      {http::Verb::get, "/workspace/download/../secret.txt"}, {http::Verb::delete_, "/workspace/files/../secret.txt"},
  };
  for (const auto& [verb, target] : requests) {
    auto r = client_.request(verb, target);
    EXPECT_EQ(r.status(), 400u) << target;
    EXPECT_EQ(r.json(), json::parse(R"({"detail":"Invalid path"})")) << target;
  }
  // The create request is refused too, and secret.txt in the home folder is still there
  // afterwards.
  auto r = client_.post("/workspace/files", json::object{{"path", "../secret.txt"}, {"content", "x"}});
  EXPECT_EQ(r.status(), 400u);
  EXPECT_TRUE(fs::exists(home_ / "secret.txt"));
}

TEST_F(WorkspaceTest, PathsHoldingNulAreRefusedBeforeAnyFileIsTouched) {
  write(root_ / "keep.txt", "k");
  // Cut at the NUL, the first two paths would name keep.txt; keep.txt surviving the delete shows
  // that the whole name was refused.
  const std::pair<http::Verb, std::string> requests[] = {
      {http::Verb::delete_, "/workspace/files/keep.txt%00zzz"}, {http::Verb::get, "/workspace/download/keep.txt%00.exe"},
      {http::Verb::get, "/workspace/files/keep.txt%00"},        {http::Verb::get, "/workspace/files?path=notes%00x"},
  };
  for (const auto& [verb, target] : requests) {
    auto r = client_.request(verb, target);
    EXPECT_EQ(r.status(), 400u) << target;
    EXPECT_EQ(r.json(), json::parse(R"({"detail":"Invalid path"})")) << target;
  }
  // The explicit length keeps the NUL inside the name; a name cut there would create a file called
  // "n".
  EXPECT_EQ(client_.post("/workspace/files", json::object{{"path", std::string("n\0.txt", 6)}}).status(), 400u);
  EXPECT_FALSE(fs::exists(root_ / "n"));
  EXPECT_TRUE(fs::exists(root_ / "keep.txt"));

  // For the root setting, a NUL is a validation error on body.workspace_dir (422), not a 400, and
  // no folder is made.
  auto r = client_.patch("/workspace", json::object{{"workspace_dir", (home_ / "x").string() + std::string("\0y", 2)}});
  ASSERT_EQ(r.status(), 422u);
  EXPECT_EQ(r.json().at("detail").at(0).at("loc"), json::parse(R"(["body","workspace_dir"])"));
  EXPECT_FALSE(fs::exists(home_ / "x"));
}

TEST_F(WorkspaceTest, GatewaySecretsAreNeverServedWhateverLeadsToThem) {
  write(home_ / ".ostrel/secrets.json", R"({"openai":"sk-1"})");
  write(home_ / ".ostrel/gateway-token", "0123");
  // notes.txt is a symlink that leads into .ostrel from outside it.
  fs::create_symlink(home_ / ".ostrel/secrets.json", home_ / "notes.txt");
  // copy.txt is a hard link, a second name for the token file, so the refusal is expected even
  // though no name or link target mentions .ostrel.
  fs::create_hard_link(home_ / ".ostrel/gateway-token", home_ / "copy.txt");
  // Moving the root to the home folder puts .ostrel inside the workspace, so the secrets are
  // reachable by path.
  ASSERT_EQ(client_.patch("/workspace", json::object{{"workspace_dir", home_.string()}}).status(), 200u);
  for (const char* target : {"/workspace/files/.ostrel/secrets.json", "/workspace/download/.ostrel/gateway-token",
                             "/workspace/files/notes.txt", "/workspace/download/copy.txt"}) {
    auto r = client_.get(target);
    EXPECT_EQ(r.status(), 403u) << target;
    EXPECT_EQ(r.json(), json::parse(R"({"detail":"Access denied"})")) << target;
  }
}

TEST_F(WorkspaceTest, LinksAreListedAndDeletedAsLinks) {
  write(root_ / "data/a.txt", "a");
  write(root_ / "f.txt", "f");
  fs::create_directories(root_ / "sub");
  fs::create_directories(home_ / "outside");
  fs::create_directory_symlink(root_ / "data", root_ / "to-data");
  fs::create_symlink(root_ / "f.txt", root_ / "sub/to-f");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  fs::create_directory_symlink(home_ / "outside", root_ / "out");

  // A dangling link is listed like a pipe or a socket: a "file" without a size.
  auto listing = client_.get("/workspace/files");
  ASSERT_EQ(listing.status(), 200u) << listing.raw.body;
  const json::value listed = listing.json();
  // "dangling" sorts first because "dan" comes before "dat" ('n' < 't').
  const json::value& entry = listed.at("files").at(0);
  EXPECT_EQ(entry.at("name"), "dangling");
  EXPECT_EQ(entry.at("type"), "file");
  EXPECT_TRUE(entry.at("size").is_null());

  for (const char* link : {"to-data", "sub/to-f", "dangling"}) {
    auto r = client_.del(std::string("/workspace/files/") + link);
    EXPECT_EQ(r.json(), (json::value{{"deleted", link}})) << link;
    // symlink_status looks at the link itself; fs::exists on the plain path follows the link and
    // would be false for a dangling one anyway.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / link))) << link;
  }
  EXPECT_TRUE(fs::exists(root_ / "data/a.txt"));
  EXPECT_TRUE(fs::exists(root_ / "f.txt"));
  // The path rule holds for where a link points.
  EXPECT_EQ(client_.del("/workspace/files/out").status(), 400u);
  EXPECT_TRUE(fs::is_symlink(root_ / "out"));
}

TEST_F(WorkspaceTest, PatchMovesTheRoot) {
  // The leading ~ becomes the home folder and "x/.." collapses, so the root is home/sync; it is
  // created at once.
  auto r = client_.patch("/workspace", json::object{{"workspace_dir", "~/x/../sync"}});
  const std::string moved = (home_ / "sync").string();
  EXPECT_EQ(r.json(), (json::value{{"path", moved}, {"custom_path", moved}}));
  EXPECT_TRUE(fs::is_directory(home_ / "sync"));
  write(home_ / "sync/n.md", "n");
  // The manifest now reads the new root and finds the one file written there.
  EXPECT_EQ(client_.get("/workspace/manifest").json().at("total"), 1);
  EXPECT_EQ(client_.get("/workspace").json().at("custom_path"), json::value(moved));

  // An empty string clears the custom folder and returns to the default root, which is created
  // again.
  r = client_.patch("/workspace", json::object{{"workspace_dir", ""}});
  EXPECT_EQ(r.json(), (json::value{{"path", root_.string()}, {"custom_path", ""}}));
  EXPECT_TRUE(fs::is_directory(root_));

  // A null value is not taken as a reset; only the empty string resets.
  EXPECT_EQ(client_.patch("/workspace", json::object{{"workspace_dir", nullptr}}).status(), 422u);
}

TEST_F(WorkspaceTest, ConfiguredRootWithTildeIsCreated) {
  fs::create_directories(home_ / ".ostrel");
  // A configured folder under cloud_sync.workspace_dir is used as the root, with its ~ expanded,
  // and it is created on first use.
  std::ofstream(home_ / ".ostrel/config.json") << R"({"cloud_sync": {"workspace_dir": "~/sync/ws"}})";
  EXPECT_EQ(client_.get("/workspace").json().at("path"), json::value((home_ / "sync/ws").string()));
  EXPECT_TRUE(fs::is_directory(home_ / "sync/ws"));
}

// A folder swapped for a link to a folder outside (and back) while requests run: whatever the
// timing, no write, delete or read reaches the outside folder.
TEST_F(WorkspaceTest, AFolderSwappedForALinkNeverLeadsOutside) {
  write(root_ / "sub/victim.txt", "inside");
  write(home_ / "outside/victim.txt", "outside");
  fs::create_directory_symlink(home_ / "outside", root_ / "alt");
  std::atomic<bool> stop{false};
  // renameat2 with RENAME_EXCHANGE swaps the two names atomically, so "sub" keeps flipping between
  // the real folder and the link to outside.
  std::thread swapper([&] {
    const std::string sub = (root_ / "sub").string(), alt = (root_ / "alt").string();
    while (!stop.load()) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
  });
  // The loop stops after 3000 rounds or 2 seconds, whichever comes first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0, served_outside = 0, written = 0;
  for (; rounds < 3000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    const std::string name = "sub/w" + std::to_string(rounds) + ".txt";
    // The bool from comparing the status adds 1 for each write that succeeds.
    written += client_.post("/workspace/files", json::object{{"path", name}, {"content", "w"}}).status() == 200;
    auto read = client_.get("/workspace/files/sub/victim.txt");
    if (read.status() == 200 && read.json().at("content") == "outside") ++served_outside;
    // Deleting and rewriting victim.txt each round means a delete or write that follows the link
    // would show up outside.
    client_.del("/workspace/files/sub/victim.txt");
    client_.post("/workspace/files", json::object{{"path", "sub/victim.txt"}, {"content", "inside"}});
  }
  stop = true;
  swapper.join();
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(home_ / "outside")) outside.push_back(entry.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"victim.txt"});  // nothing written there, nothing deleted
  std::ifstream victim(home_ / "outside/victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "outside");
  EXPECT_EQ(served_outside, 0);
  // At least one write must succeed, so the test cannot pass just by having every request refused.
  EXPECT_GT(written, 0) << "no write got through in " << rounds << " rounds";
  std::cout << rounds << " rounds, " << written << " files written inside\n";
}

// A write that fails (here: past the file-size limit, as on a full disk) leaves the old file
// exactly as it was and a new file not at all, with no temporary file behind.
TEST_F(WorkspaceTest, AWriteThatFailsChangesNothing) {
  const std::string old_text(4200, 'o');
  write(root_ / "doc.txt", old_text);
  // The 0640 mode is set so that the later successful write can be checked to keep it.
  fs::permissions(root_ / "doc.txt", fs::perms(0640));
  auto post = [&](const std::string& path, std::size_t size) {
    return client_.post("/workspace/files", json::object{{"path", path}, {"content", std::string(size, 'n')}}).status();
  };
  {
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which would end the test process; ignoring it
    // turns the signal into a failed write.
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // The soft limit of 8192 bytes is below the 27000-byte writes but above the 4200-byte old
    // file; the limit and the handler are restored before any assertion.
    small.rlim_cur = 8192;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Both writes run under the limit, replacing an existing file and creating one in a new
    // folder.
    const unsigned overwrite = post("doc.txt", 27000), fresh = post("new/fresh.txt", 27000);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(overwrite, 500u);
    EXPECT_EQ(fresh, 500u);
  }
  std::ifstream in(root_ / "doc.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_text);
  EXPECT_FALSE(fs::exists(root_ / "new"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
  // Only doc.txt is left in the root: no temporary file and no "new" folder.
  EXPECT_EQ(names, std::vector<std::string>{"doc.txt"});

  // A write that succeeds replaces the content and keeps the file's mode.
  ASSERT_EQ(post("doc.txt", 27000), 200u);
  EXPECT_EQ(fs::file_size(root_ / "doc.txt"), 27000u);
  // The replacement keeps the original 0640 mode rather than taking the default mode of a new
  // file.
  EXPECT_EQ(fs::status(root_ / "doc.txt").permissions(), fs::perms(0640));
}

// Under a umask that lets everyone write, the workspace the gateway makes is still private, and
// what it writes there gains no write bit for others.
TEST_F(WorkspaceTest, WhatItCreatesIsNeverWritableByOthers) {
  // With umask 0, a created file or folder would be writable by everyone unless the code sets its
  // mode; the old umask is restored before the assertions.
  const mode_t old_umask = ::umask(0);
  auto r = client_.patch("/workspace", json::object{{"workspace_dir", (home_ / "shared/ws").string()}});
  const unsigned created = client_.post("/workspace/files", json::object{{"path", "a/b.txt"}, {"content", "b"}}).status();
  ::umask(old_umask);
  ASSERT_EQ(r.status(), 200u);
  ASSERT_EQ(created, 200u);
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  // The folders made for the new root are exactly 0700.
  EXPECT_EQ(mode(home_ / "shared"), 0700u);
  EXPECT_EQ(mode(home_ / "shared/ws"), 0700u);
  // Below the root, only the group and other write bits (022) are checked.
  EXPECT_EQ(mode(home_ / "shared/ws/a") & 022, 0u);
  EXPECT_EQ(mode(home_ / "shared/ws/a/b.txt") & 022, 0u);
}

}  // namespace
}  // namespace ostrel::gateway
