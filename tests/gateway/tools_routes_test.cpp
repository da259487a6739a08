// The tool catalogue and the custom tools on disk, through the real router, with a recording fake
// of the tool registry and a temporary home folder.
#include "components/tools/custom_tool_store.hpp"
#include "components/tools/subprocess_manager.hpp"
#include "gateway/router.hpp"
#include "base/safe_read.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::gateway {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A minimal tool whose only behaviour that matters here is the subprocess manager passed in, which
// lets the tests check which manager a registered custom tool received.
struct FakeTool : tools::Tool {
  std::string tool_name;
  std::shared_ptr<tools::SubprocessManager> manager;
  explicit FakeTool(std::string n, std::shared_ptr<tools::SubprocessManager> m = nullptr)
      : tool_name(std::move(n)), manager(std::move(m)) {}
  std::string name() const override { return tool_name; }
  json::object info() const override { return {{"name", tool_name}}; }
  boost::asio::awaitable<json::value> run(json::object) override { co_return nullptr; }
  std::shared_ptr<tools::SubprocessManager> subprocess_manager() const override { return manager; }
};

// Answers canned records and writes every other call to `calls`.
struct FakeRegistry : tools::ToolRegistry {
  // Returned as is by get_tool_info(). Tests put non-array values here to drive the routes into
  // their 500 answers.
  json::value info = json::array{};
  std::vector<std::shared_ptr<tools::Tool>> tools;
  std::vector<std::string> calls;
  // When set, register_tool records the call and then throws, which simulates a registry that
  // refuses registration.
  bool refuse_registration = false;

  std::vector<std::string> list_tools() override { return {}; }
  json::value get_tool_info() override { return info; }
  // Linear search by name. Each lookup is logged whether or not it finds a tool, and nullptr means
  // not found.
  std::shared_ptr<tools::Tool> get(std::string_view name) override {
    calls.push_back("get(" + std::string(name) + ")");
    for (const auto& tool : tools)
      if (tool->name() == name) return tool;
    return nullptr;
  }
  void register_tool(std::shared_ptr<tools::Tool> tool) override {
    // Logged before the refusal check, so a refused registration still appears in calls.
    calls.push_back("register(" + tool->name() + ")");
    if (refuse_registration) throw std::runtime_error("registry closed");
    tools.push_back(std::move(tool));
  }
  // Only logs the call and answers true. Nothing is removed from tools.
  bool unregister(std::string_view name) override {
    calls.push_back("unregister(" + std::string(name) + ")");
    return true;
  }
};

// A tool's information as the registry gives it.
json::value record(const std::string& name) {
  // The source is "custom" exactly when the name starts with "custom_". So "custom_" itself counts
  // as custom, while "customize" counts as builtin.
  return json::object{{"name", name}, {"description", "d"}, {"parameters", json::object{{"type", "object"}}},
                      {"source", name.starts_with("custom_") ? "custom" : "builtin"}};
}

// Members are initialised in the order declared: the temporary home first, then the state, the
// registry, the router and the client. The router's provider captures this and reads state_ on
// each request, so changes to state_ made later in a test take effect without rebuilding the
// router.
class ToolRoutesTest : public ::testing::Test {
 protected:
  testing::TempHome home_{"ostrel-tools"};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<FakeRegistry> registry_ = std::make_shared<FakeRegistry>();
  http::Router router_ = create_router([this] { return state_; });
  testing::TestClient client_{router_};

  // No registry is attached until a test calls this, so tests that skip it exercise the routes
  // without one.
  void use_registry() { state_->tool_registry = registry_; }
  fs::path tools_dir() const { return home_.path() / ".ostrel" / "custom_tools"; }
  testing::TestResponse create(json::object body) { return client_.post("/custom-tools", body); }
  // Creates missing parent folders and writes in binary mode, so "\r\n" sequences reach the disk
  // unchanged for the line-break tests.
  static void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// With no registry, /tools answers an empty array, and /tools/details answers only "tools" and
// "categories", with no "total".
TEST_F(ToolRoutesTest, WithoutRegistryTheCatalogueAnswersEmptyShapes) {
  router_ = create_router([this] { return state_; });
  auto tools = client_.get("/tools");
  EXPECT_EQ(tools.status(), 200u);
  EXPECT_EQ(tools.json(), json::array{});
  EXPECT_EQ(client_.get("/tools/details").json(), (json::object{{"tools", json::array{}}, {"categories", json::object{}}}));
}

// Tools are sorted into five fixed categories that always appear in the same order, and each
// category keeps the registry's order. Names the route does not recognise, such as my_tool and
// customize, fall into core. Every name beginning with "custom_" lands in custom, including the
// bare "custom_".
TEST_F(ToolRoutesTest, DetailsGroupEveryToolIntoTheFixedCategoriesInRegistryOrder) {
  use_registry();
  registry_->info = json::array{record("custom_weather"), record("browser"), record("my_tool"), record("tool_creator"),
                                record("code_editor"), record("shell"), record("custom_"), record("customize")};
  EXPECT_EQ(client_.get("/tools").json(), registry_->info);
  auto details = client_.get("/tools/details").json().as_object();
  // Exactly three keys, with "tools" first and an unchanged copy of the registry's records.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details.begin()->key(), "tools");
  EXPECT_EQ(details.at("tools"), registry_->info);
  EXPECT_EQ(details.at("total"), 8);
  const auto& categories = details.at("categories").as_object();
  std::vector<std::string> keys;
  for (const auto& c : categories) keys.emplace_back(c.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "code", "subprocess", "desktop", "custom"}));
  auto names = [&](const char* key) {
    std::vector<std::string> got;
    for (const auto& r : categories.at(key).at("tools").as_array()) got.emplace_back(r.at("name").as_string());
    return got;
  };
  EXPECT_EQ(names("core"), (std::vector<std::string>{"my_tool", "shell", "customize"}));
  EXPECT_EQ(names("code"), (std::vector<std::string>{"code_editor"}));
  EXPECT_EQ(names("subprocess"), (std::vector<std::string>{"tool_creator"}));
  EXPECT_EQ(names("desktop"), (std::vector<std::string>{"browser"}));
  EXPECT_EQ(names("custom"), (std::vector<std::string>{"custom_weather", "custom_"}));
  // A category carries its label, description, icon and the full records of its tools, not just
  // their names.
  EXPECT_EQ(categories.at("desktop"), (json::object{{"label", "Desktop"}, {"description", "Desktop and browser automation"},
                                                     {"icon", "monitor"}, {"tools", json::array{record("browser")}}}));
}

// Even with no tools, all five categories are listed, each with an empty tools array, and the
// total is 0.
TEST_F(ToolRoutesTest, DetailsOfAnEmptyRegistryListEveryCategoryEmpty) {
  use_registry();
  auto details = client_.get("/tools/details").json();
  EXPECT_EQ(details.at("total"), 0);
  ASSERT_EQ(details.at("categories").as_object().size(), 5u);
  for (const auto& c : details.at("categories").as_object()) EXPECT_EQ(c.value().at("tools"), json::array{});
}

TEST_F(ToolRoutesTest, RecordsThatAreNotAListOfNamedRecordsAreAnInternalError) {
  use_registry();
  // Three malformed shapes: an object instead of an array, a record whose name is a number, and a
  // record with no name at all.
  for (json::value bad : {json::value(json::object{}), json::value(json::array{json::object{{"name", 3}}}),
                          json::value(json::array{json::object{{"title", "x"}}})}) {
    registry_->info = bad;
    EXPECT_EQ(client_.get("/tools/details").status(), 500u) << bad;
  }
  // /tools also answers 500 when the registry's information is not an array.
  registry_->info = json::object{};
  EXPECT_EQ(client_.get("/tools").status(), 500u);
}

TEST_F(ToolRoutesTest, ListingFollowsTheStoredFiles) {
  // Before any tool folder exists, the listing answers an empty list and a count of 0.
  EXPECT_EQ(client_.get("/custom-tools").json(), (json::object{{"tools", json::array{}}, {"count", 0}}));
  // A loose file in the tools folder is not a tool and is skipped. Each sub-folder is listed,
  // sorted by folder name.
  write(tools_dir() / "stray.txt", "not a tool");
  write(tools_dir() / "zeta" / "metadata.json", R"({"description": "no script", "created_by": "me"})");
  // Has CRLF line ends and no metadata. It is expected with 2 lines, a preview that uses "\n" and
  // has no trailing break, an empty description and no created_by.
  write(tools_dir() / "alpha" / "tool.py", "def main(args):\r\n    return {}\r\n");
  write(tools_dir() / "broken" / "tool.py", "x = 1\n");
  // Metadata that is not valid JSON, or is valid JSON but not an object, leaves the description
  // empty.
  write(tools_dir() / "broken" / "metadata.json", "{not json");
  write(tools_dir() / "listed" / "tool.py", "");
  write(tools_dir() / "listed" / "metadata.json", "[1, 2]");
  // Has no script, so the entry carries created_by instead of code fields, and created_by falls
  // back to "unknown" when the metadata lacks it.
  write(tools_dir() / "plain" / "metadata.json", R"({"name": "plain"})");

  auto answer = client_.get("/custom-tools").json();
  const fs::path dir = tools_dir();
  json::array expected{
      json::object{{"name", "alpha"}, {"description", ""}, {"has_script", true}, {"path", (dir / "alpha").string()},
                   {"code_lines", 2}, {"code_preview", "def main(args):\n    return {}"}},
      json::object{{"name", "broken"}, {"description", ""}, {"has_script", true}, {"path", (dir / "broken").string()},
                   {"code_lines", 1}, {"code_preview", "x = 1"}},
      json::object{{"name", "listed"}, {"description", ""}, {"has_script", true}, {"path", (dir / "listed").string()},
                   {"code_lines", 0}, {"code_preview", ""}},
      json::object{{"name", "plain"}, {"description", ""}, {"has_script", false}, {"path", (dir / "plain").string()},
                   {"created_by", "unknown"}},
      json::object{{"name", "zeta"}, {"description", "no script"}, {"has_script", false}, {"path", (dir / "zeta").string()},
                   {"created_by", "me"}}};
  EXPECT_EQ(answer, (json::object{{"tools", expected}, {"count", 5}}));
}

TEST_F(ToolRoutesTest, AScriptThatCannotBeReadIsListedWithItsReasonBesideTheOthers) {
  write(tools_dir() / "good" / "tool.py", "def main(args):\n    return {}\n");
  fs::create_directories(tools_dir() / "piped");
  // A named pipe standing in for the script. It is expected to be reported as "not a regular file"
  // instead of being opened.
  ASSERT_EQ(::mkfifo((tools_dir() / "piped" / "tool.py").c_str(), 0600), 0);
  write(tools_dir() / "huge" / "tool.py", "");
  // One byte past base::kDocumentCap, which is expected to give "larger than allowed".
  fs::resize_file(tools_dir() / "huge" / "tool.py", base::kDocumentCap + 1);
  // A byte that is not valid UTF-8 inside the script. It is expected to give "not UTF-8".
  write(tools_dir() / "latin1" / "tool.py", "caf\xe9 = 1\n");

  auto answer = client_.get("/custom-tools");
  // A script that cannot be read does not fail the listing. The route still answers 200 with every
  // folder.
  ASSERT_EQ(answer.status(), 200u) << answer.raw.body;
  const json::value listed = answer.json();
  const json::array& tools = listed.at("tools").as_array();
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools.at(0).at("name"), "good");
  EXPECT_EQ(tools.at(0).at("code_lines"), 2);
  EXPECT_FALSE(tools.at(0).as_object().contains("error"));
  // These three sort after "good" in folder order. Each keeps has_script true, has no preview, and
  // has an error that contains its reason.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"huge", "larger than allowed"}, {"latin1", "not UTF-8"}, {"piped", "not a regular file"}};
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    const json::object& entry = tools.at(i + 1).as_object();
    EXPECT_EQ(entry.at("name").as_string(), unreadable[i].first);
    EXPECT_EQ(entry.at("has_script"), true);
    EXPECT_FALSE(entry.contains("code_preview")) << entry;
    EXPECT_NE(entry.at("error").as_string().find(unreadable[i].second), json::string::npos) << entry;
  }
}

TEST_F(ToolRoutesTest, CreationRefusesFilesTooLargeToReadBackBeforeWritingAnything) {
  use_registry();
  const std::string code = "def main(args):\n    return {}\n";
  struct Case {
    std::string code, description, limit;
  };
  // The first case's code alone exceeds base::kDocumentCap. The second case's description alone
  // has base::kSettingsFileCap bytes, which pushes the metadata past its cap once the other fields
  // are added.
  for (const auto& c : std::vector<Case>{{code + std::string(base::kDocumentCap, '#'), "", "at most 16 MiB"},
                                         {code, std::string(base::kSettingsFileCap, 'd'), "at most 4 MiB"}}) {
    auto r = create({{"tool_name", "big"}, {"code", c.code}, {"description", c.description}});
    EXPECT_EQ(r.status(), 413u);
    // The 413 detail must end with the limit of the file that would have been too large.
    EXPECT_TRUE(std::string(r.json().at("detail").as_string()).ends_with(c.limit)) << r.json().at("detail");
  }
  // A refused creation leaves no folder and makes no registry call.
  EXPECT_FALSE(fs::exists(tools_dir() / "big"));
  EXPECT_TRUE(registry_->calls.empty());
}

TEST_F(ToolRoutesTest, PreviewHoldsTheFirstTwentyLinesAndCountsEveryLineBreakKind) {
  std::string long_script;
  for (int i = 1; i <= 25; ++i) long_script += "line" + std::to_string(i) + "\n";
  write(tools_dir() / "long" / "tool.py", long_script);
  auto entry = client_.get("/custom-tools").json().at("tools").at(0);
  // The count covers all 25 lines, while the preview keeps only the first 20, joined by "\n" with
  // no trailing break.
  EXPECT_EQ(entry.at("code_lines"), 25);
  std::string first20;
  for (int i = 1; i <= 20; ++i) first20 += (i > 1 ? "\n" : "") + std::string("line") + std::to_string(i);
  EXPECT_EQ(entry.at("code_preview"), json::value(first20));

  struct Case {
    std::string code;
    int lines;
  };
  // Each case gives code and its expected line count. A final break adds no line ("def main(\n" is
  // 1), two breaks make 2, and CR, CRLF and LF each count once: "a\r\nb\rc\nd" is 4, and "\r\r\n"
  // is one CR followed by one CRLF, so 2. A leading break adds a line.
  for (const auto& c : std::vector<Case>{{"def main(", 1},
                                         {"def main(\n", 1},
                                         {"def main(\n\n", 2},
                                         {"a\r\nb\rc\nd", 4},
                                         {"def main(\r\r\n", 2},
                                         {"\ndef main(", 2}}) {
    auto created = create({{"tool_name", "lines"}, {"code", c.code}, {"auto_register", false}});
    // Every case contains "def main(", so each is expected to succeed. The condition only states
    // the rule that code without it is refused with 400.
    ASSERT_EQ(created.status(), c.code.find("def main(") == std::string::npos ? 400u : 200u);
    if (created.status() == 200u) EXPECT_EQ(created.json().at("code_lines"), c.lines) << json::value(c.code);
  }
  write(tools_dir() / "mixed" / "tool.py", "a\r\nb\rc\nd");
  auto listed = client_.get("/custom-tools").json().at("tools");
  // Index 2 because the listing is sorted: "lines" (made by the loop above), "long", then "mixed".
  EXPECT_EQ(listed.at(2).at("name"), "mixed");
  EXPECT_EQ(listed.at(2).at("code_lines"), 4);
  // The preview turns every kind of line break into "\n".
  EXPECT_EQ(listed.at(2).at("code_preview"), "a\nb\nc\nd");
}

TEST_F(ToolRoutesTest, CreationRefusesBadNamesAndCodeBeforeWritingAnything) {
  use_registry();
  const std::string name_message =
      "Tool name must be lowercase, start with a letter, and contain only letters, numbers, and underscores.";
  struct Case {
    std::string name, code, detail;
  };
  // The name is checked before the code, so "Bad" with blank code still gets the name message. The
  // name pattern is checked against the empty name and the "../x" path before any folder is
  // touched.
  for (const auto& c : std::vector<Case>{{"", "def main(a): pass", name_message},
                                         {"1tool", "def main(a): pass", name_message},
                                         {"_tool", "def main(a): pass", name_message},
                                         {"Tool", "def main(a): pass", name_message},
                                         {"my-tool", "def main(a): pass", name_message},
                                         {"my.tool", "def main(a): pass", name_message},
                                         {"my tool", "def main(a): pass", name_message},
                                         {"../x", "def main(a): pass", name_message},
                                         {"Bad", "   ", name_message},
                                         {std::string(256, 'a'), "def main(a): pass",
                                          "Tool name is too long: it names the tool's folder, and a folder name can have at most 255 bytes; this one has 256"},
                                         {"ok", " \n\t\r\n ", "Code cannot be empty."},
                                         {"ok", "", "Code cannot be empty."},
                                         // Every character Python's str.strip() removes is white space.
                                         {"ok", " \n\u00a0\n", "Code cannot be empty."},
                                         {"ok", "\u3000", "Code cannot be empty."},
                                         {"ok", "\u2028\u2029\u0085", "Code cannot be empty."},
                                         {"ok", "\u1680\u2000\u200a\u202f\u205f\x1c\x1f\x0b\x0c", "Code cannot be empty."},
                                         // U+200B (zero width space) and U+FEFF are not white space to Python.
                                         {"ok", "\u200b", "Code must define a 'main(args: dict) -> dict' function."},
                                         {"ok", "\ufeff ", "Code must define a 'main(args: dict) -> dict' function."},
                                         {"ok", "def mainly(args): pass", "Code must define a 'main(args: dict) -> dict' function."}}) {
    auto r = create({{"tool_name", c.name}, {"code", c.code}});
    EXPECT_EQ(r.status(), 400u) << c.name;
    EXPECT_EQ(r.json(), (json::object{{"detail", c.detail}})) << c.name;
  }
  // No refused request created even the .ostrel folder.
  EXPECT_FALSE(fs::exists(home_.path() / ".ostrel"));
  EXPECT_TRUE(registry_->calls.empty());
  // The check is a plain text search, so "def main(" inside a Python comment is enough. The names
  // show that single letters, digits after the first letter and underscores are accepted.
  for (const char* good : {"a", "tool_2_x", "a9"}) EXPECT_EQ(create({{"tool_name", good}, {"code", "# def main(\n"}}).status(), 200u) << good;
}

TEST_F(ToolRoutesTest, CreationWritesBothFilesExactlyAndOverwritesThem) {
  // The description is UTF-8 with multi-byte characters, and auto_register is off, so registered
  // is false and no registry is consulted.
  auto r = create({{"tool_name", "weather_now"}, {"code", "def main(args):\n    return {'t': 21}\n"}, {"description", "Wetter \xc3\xa4 \xf0\x9f\x8c\xa4"}, {"auto_register", false}});
  ASSERT_EQ(r.status(), 200u);
  const fs::path folder = tools_dir() / "weather_now";
  const std::string script = (folder / "tool.py").string();
  EXPECT_EQ(r.json(), (json::object{{"created", true}, {"tool_name", "weather_now"}, {"description", "Wetter \xc3\xa4 \xf0\x9f\x8c\xa4"},
                                    {"path", script}, {"registered", false}, {"code_lines", 2}}));
  EXPECT_EQ(read(folder / "tool.py"), "def main(args):\n    return {'t': 21}\n");
  EXPECT_EQ(read(folder / "metadata.json"), "{\n  \"name\": \"weather_now\",\n  \"description\": \"Wetter \\u00e4 \\ud83c\\udf24\",\n"
                                            "  \"script\": \"" + script + "\",\n  \"created_by\": \"ui_wizard\"\n}");

  // A file the route did not write. It must survive the overwrite below.
  write(folder / "notes.txt", "kept");
  // The second creation leaves out the description, which then reads as "", and replaces both
  // files in place.
  auto again = create({{"tool_name", "weather_now"}, {"code", "def main(args): return {}"}, {"auto_register", false}});
  EXPECT_EQ(again.status(), 200u);
  EXPECT_EQ(again.json().at("description"), "");
  EXPECT_EQ(read(folder / "tool.py"), "def main(args): return {}");
  EXPECT_EQ(read(folder / "notes.txt"), "kept");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"metadata.json", "notes.txt", "tool.py"}));  // no temporary file left
  auto listed = client_.get("/custom-tools").json().at("tools").at(0);
  // With a metadata object on disk, the listing reports its created_by.
  EXPECT_EQ(listed.at("created_by"), "ui_wizard");
}

TEST_F(ToolRoutesTest, RegistrationSharesTheSubprocessManagerAndNeverFailsCreation) {
  const json::object body{{"tool_name", "dice"}, {"code", "def main(args): return {}"}};
  // With no registry attached, the tool is still stored but reported as not registered.
  EXPECT_EQ(create(body).json().at("registered"), false);  // no registry

  use_registry();
  json::object stored_only = body;
  stored_only["auto_register"] = false;
  // With auto_register false, the registry is never touched, not even for a lookup.
  EXPECT_EQ(create(stored_only).json().at("registered"), false);
  EXPECT_TRUE(registry_->calls.empty());

  auto manager = std::make_shared<tools::SubprocessManager>("python3");
  // A registered "subprocess" tool offers its manager, which the new tool must share.
  registry_->tools.push_back(std::make_shared<FakeTool>("subprocess", manager));
  EXPECT_EQ(create(body).json().at("registered"), true);
  // The route looks up "subprocess" first, then registers the new tool under its name with the
  // "custom_" prefix.
  EXPECT_EQ(registry_->calls, (std::vector<std::string>{"get(subprocess)", "register(custom_dice)"}));
  EXPECT_EQ(registry_->tools.back()->subprocess_manager(), manager);

  registry_->tools.clear();
  registry_->calls.clear();
  // When no "subprocess" tool is found, the new tool gets a manager of its own instead of none.
  EXPECT_EQ(create(body).json().at("registered"), true);  // a manager of its own
  EXPECT_NE(registry_->tools.back()->subprocess_manager(), nullptr);

  registry_->refuse_registration = true;
  // A registry that throws does not fail creation: the answer is still 200, with registered false.
  auto refused = create(body);
  EXPECT_EQ(refused.status(), 200u);
  EXPECT_EQ(refused.json().at("registered"), false);
}

TEST_F(ToolRoutesTest, DeletionRemovesTheFolderThenUnregisters) {
  use_registry();
  // An unknown name answers 404 with a detail that names the tool.
  EXPECT_EQ(client_.del("/custom-tools/ghost").status(), 404u);
  EXPECT_EQ(client_.del("/custom-tools/ghost").json(), (json::object{{"detail", "Custom tool not found: ghost"}}));

  ASSERT_EQ(create({{"tool_name", "dice"}, {"code", "def main(args): return {}"}, {"auto_register", false}}).status(), 200u);
  auto r = client_.del("/custom-tools/dice");
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(r.json(), (json::object{{"message", "Deleted custom tool: dice"}}));
  EXPECT_FALSE(fs::exists(tools_dir() / "dice"));
  // Deleting unregisters the prefixed name and nothing else, and no lookup happens first.
  EXPECT_EQ(registry_->calls, (std::vector<std::string>{"unregister(custom_dice)"}));

  state_->tool_registry = nullptr;  // without a registry only the folder goes
  ASSERT_EQ(create({{"tool_name", "dice"}, {"code", "def main(args): return {}"}}).status(), 200u);
  EXPECT_EQ(client_.del("/custom-tools/dice").status(), 200u);
}

// Every target below must answer 404 and leave both the disk and the registry alone. The ones that
// exist on disk are refused as well: "Upper" breaks the lowercase name rule and "a_file" is not a
// folder.
TEST_F(ToolRoutesTest, DeletionTouchesNothingOutsideTheToolsFolder) {
  use_registry();
  const fs::path outside = home_.path() / "precious";
  write(outside / "tool.py", "keep me");
  write(tools_dir() / "Upper" / "tool.py", "kept");
  write(tools_dir() / "a_file", "a stray file is no tool");
  fs::create_directory_symlink(outside, tools_dir() / "linked");
  // The encoded forms are decoded before lookup, as the detail for "..%2Fprecious" shows, so
  // "../precious" and ".." are refused by the name rule rather than slipping through encoded. The
  // 300-letter name is over the folder-name limit.
  for (const std::string& target : std::vector<std::string>{"/custom-tools/..", "/custom-tools/..%2Fprecious", "/custom-tools/%2E%2E", "/custom-tools/Upper",
                                                            "/custom-tools/a_file", "/custom-tools/.ostrel",
                                                            "/custom-tools/" + std::string(300, 'a')}) {
    auto r = client_.del(target);
    EXPECT_EQ(r.status(), 404u) << target;
  }
  EXPECT_EQ(client_.del("/custom-tools/..%2Fprecious").json().at("detail"), "Custom tool not found: ../precious");
  EXPECT_TRUE(fs::exists(tools_dir() / "Upper" / "tool.py"));
  EXPECT_TRUE(fs::exists(tools_dir() / "a_file"));
  EXPECT_TRUE(registry_->calls.empty());

  // The symlink's name passes the rules and it sits in the tools folder, so deletion removes the
  // link itself and leaves the target folder and its file in place.
  EXPECT_EQ(client_.del("/custom-tools/linked").status(), 200u);  // the link goes, not what it points to
  EXPECT_FALSE(fs::exists(tools_dir() / "linked"));
  EXPECT_EQ(read(outside / "tool.py"), "keep me");
}

}  // namespace
}  // namespace ostrel::gateway
