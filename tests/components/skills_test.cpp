// The default skill creator on a temporary home: what it saves and refuses, what it deletes and
// refuses, how saved skills meet the built-in ones, and the improvement log over its changes.
#include "components/files/atomic_write.hpp"
#include "components/skills/builtin_skills.hpp"
#include "components/skills/default_skill_components.hpp"
#include "components/skills/file_skill_creator.hpp"
#include "components/skills/improvement_log.hpp"
#include "components/skills/skill_files.hpp"
#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "support/temp_home.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::skills {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the smallest definition the creator accepts in these tests: a name, a description made
// from it, a category and one step with a "wait" action. The refusal cases below change one key of
// it at a time.
json::object definition(std::string name, std::string category = "work") {
  return json::object{{"name", name},
                      {"description", "Does " + name},
                      {"category", category},
                      {"steps", json::array{json::object{{"action", "wait"}}}}};
}

class SkillCreatorTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary home must stay first: dir_, creator_
  // and registry_ all come from components_, and the test at 311 expects the folder to be under
  // this home.
  ostrel::testing::TempHome temp_home_{"ostrel-skills"};
  DefaultSkillComponents components_{platform::host_platform()};
  const fs::path dir_ = components_.skills_dir();
  std::shared_ptr<SkillCreator> creator_ = components_.get_skill_creator();
  // The registry comes from the same components as the creator, so a skill the creator saves or
  // deletes shows up in registry_.
  SkillRegistry registry_ = components_.create_default_registry();
};

TEST_F(SkillCreatorTest, SkillsFolderIsUnderTheHomeReadAtCallTime) {
  EXPECT_EQ(dir_, temp_home_.path() / ".ostrel" / "skills");
}

TEST_F(SkillCreatorTest, SavesAValidSkillAsIndentedJsonAndRegistersIt) {
  json::object skill = definition("daily-report_2");
  skill["description"] = "R\u00e9sum\u00e9";
  auto outcome = creator_->create_from_dict(skill, registry_);
  ASSERT_TRUE(outcome.success) << outcome.message;
  EXPECT_EQ(outcome.message, "Skill 'daily-report_2' created");
  // The file must match to_json_file_text of the definition byte for byte, not just parse to an
  // equal value.
  EXPECT_EQ(read_text(dir_ / "daily-report_2.json"), base::to_json_file_text(skill));
  EXPECT_NE(read_text(dir_ / "daily-report_2.json").find("R\\u00e9sum\\u00e9"), std::string::npos);
  ASSERT_NE(registry_.get("daily-report_2"), nullptr);
  EXPECT_EQ(creator_->get_skill_source("daily-report_2"), skill);
  // An entry starting with '.' is taken as a leftover temporary from the atomic write.
  for (const auto& entry : fs::directory_iterator(dir_))  // no temporary file left behind
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

  // Saving under a name that already exists replaces the skill, and the message turns from
  // "created" to "updated".
  skill["description"] = "Changed";
  outcome = creator_->create_from_dict(skill, registry_);
  EXPECT_EQ(outcome.message, "Skill 'daily-report_2' updated");
  EXPECT_EQ(creator_->get_skill_source("daily-report_2")->at("description"), "Changed");

  // The longest name a file can hold with its ".json".
  const std::string longest(250, 'z');
  // 250 bytes plus ".json" come to 255, the longest a file name can have. The case with 251 in the
  // next test is refused.
  ASSERT_TRUE(creator_->create_from_dict(definition(longest), registry_).success);
  EXPECT_EQ(creator_->get_skill_source(longest)->at("name"), json::string(longest));
}

TEST_F(SkillCreatorTest, ChangesStandAndAreAnsweredAsMadeWhenTheImprovementLogCannotBeWritten) {
  // With a folder in the log's place, every append to the log fails. Creating and deleting must
  // still succeed and be answered as done, with the failure only logged.
  fs::create_directories(dir_ / std::string(kImprovementLogName));  // a folder where the log should be
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  // The extra sink writes into a local stream, so it is taken off again at 358, before `logged`
  // goes out of scope.
  spdlog::default_logger()->sinks().push_back(sink);

  auto created = creator_->create_from_dict(definition("kept"), registry_);
  EXPECT_TRUE(created.success);
  EXPECT_EQ(created.message, "Skill 'kept' created");
  EXPECT_TRUE(fs::exists(dir_ / "kept.json"));
  EXPECT_NE(registry_.get("kept"), nullptr);
  EXPECT_EQ(creator_->list_saved_skills().size(), 1u);

  auto deleted = creator_->delete_skill("kept", registry_);
  EXPECT_TRUE(deleted.success);
  EXPECT_EQ(deleted.message, "Skill 'kept' deleted");
  EXPECT_FALSE(fs::exists(dir_ / "kept.json"));
  EXPECT_EQ(registry_.get("kept"), nullptr);

  std::erase(spdlog::default_logger()->sinks(), sink);
  const std::string text = logged.str();
  EXPECT_NE(text.find("skill 'kept' was created, but the improvement log could not be written"), std::string::npos)
      << text;
  EXPECT_NE(text.find("skill 'kept' was deleted, but the improvement log could not be written"), std::string::npos)
      << text;
}

TEST_F(SkillCreatorTest, RefusesInvalidDefinitionsAndWritesNothing) {
  struct Case {
    json::object definition;
    std::string message;
  };
  // Copies the base definition and replaces one key, so each case fails for exactly one reason.
  auto with = [](std::string_view key, json::value value) {
    json::object d = definition("ok");
    d[key] = std::move(value);
    return d;
  };
  const std::vector<Case> cases = {
      {with("name", ""), "A skill needs a name"},
      {with("name", 7), "A skill needs a name"},
      {with("name", "Daily"), "Invalid skill name 'Daily': use only lower-case letters, digits, '_' and '-'"},
      {with("name", "../up"), "Invalid skill name '../up': use only lower-case letters, digits, '_' and '-'"},
      {with("name", "a b"), "Invalid skill name 'a b': use only lower-case letters, digits, '_' and '-'"},
      {with("name", "web_search"), "'web_search' is a built-in skill; choose another name"},
      {with("name", json::string(std::string(251, 'a'))), "Skill name '" + std::string(251, 'a') +
                                                "' is too long: with \".json\" its file name would have 256 bytes, "
                                                "more than the 255 a file name can have"},
      {with("description", ""), "A skill needs a description"},
      {with("steps", json::array{}), "A skill needs at least one step"},
      {with("steps", "click"), "A skill needs at least one step"},
      {with("steps", json::array{json::object{}, "click"}), "Step 2 is not an object"},
  };
  // Messages must match exactly, including the quoted name and the 1-based step number.
  for (const auto& [d, message] : cases) {
    auto outcome = creator_->create_from_dict(d, registry_);
    EXPECT_FALSE(outcome.success) << json::serialize(d);
    EXPECT_EQ(outcome.message, message);
  }
  // No case is valid, so the skills folder is never even created.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(SkillCreatorTest, DeleteRefusesBuiltInAndUnknownSkills) {
  auto builtin = creator_->delete_skill("web_search", registry_);
  EXPECT_FALSE(builtin.success);
  EXPECT_EQ(builtin.message, "Cannot delete built-in skill: web_search");
  EXPECT_NE(registry_.get("web_search"), nullptr);
  // A path-like name and the empty name are answered like any unknown skill, with the name quoted
  // as given.
  for (std::string name : {"nothing", "../config", ""}) {
    auto unknown = creator_->delete_skill(name, registry_);
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.message, "Skill not found: " + name);
  }

  ASSERT_TRUE(creator_->create_from_dict(definition("mine"), registry_).success);
  auto deleted = creator_->delete_skill("mine", registry_);
  EXPECT_TRUE(deleted.success);
  EXPECT_EQ(deleted.message, "Skill 'mine' deleted");
  EXPECT_FALSE(fs::exists(dir_ / "mine.json"));
  EXPECT_EQ(registry_.get("mine"), nullptr);
}

TEST_F(SkillCreatorTest, SavedSkillsAreOnlyMatchingDefinitionFilesAndNeverShadowBuiltIns) {
  // Hand-made files: helper.json names another skill, data.json is not an object, broken.json is
  // not JSON and fetch.py is not .json, so none of them is listed. The two files whose name
  // matches their "name" are listed even without steps.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "helper.json") << R"({"name": "other", "description": "not this file's skill"})";
  std::ofstream(dir_ / "data.json") << "[1, 2]";
  std::ofstream(dir_ / "broken.json") << "{";
  std::ofstream(dir_ / "fetch.py") << "print(1)";
  std::ofstream(dir_ / "web_search.json") << R"({"name": "web_search", "description": "mine", "type": "python"})";
  std::ofstream(dir_ / "py_tool.json") << R"({"name": "py_tool", "description": "d", "type": "python"})";
  ASSERT_TRUE(creator_->create_from_dict(definition("alpha"), registry_).success);

  json::array saved = creator_->list_saved_skills();
  // The list is in name order: alpha, py_tool, web_search.
  ASSERT_EQ(saved.size(), 3u) << json::serialize(saved);
  EXPECT_EQ(saved[0].at("name"), "alpha");
  EXPECT_EQ(saved[1].at("name"), "py_tool");
  EXPECT_EQ(saved[1].at("type"), "python");
  EXPECT_EQ(saved[2].at("name"), "web_search");

  SkillRegistry fresh = create_default_registry();
  // Only 2 of the 3 saved skills are loaded, because web_search.json does not replace the
  // built-in. The built-in's description stays, not "mine".
  EXPECT_EQ(creator_->load_into_registry(fresh), 2);
  EXPECT_EQ(fresh.get("web_search")->text("description"), builtin_skills().front().text("description"));
  EXPECT_NE(fresh.get("py_tool"), nullptr);
  // A source is found only through a file whose name matches: helper.json holds "other", and a
  // path is not looked up.
  EXPECT_FALSE(creator_->get_skill_source("helper"));
  EXPECT_FALSE(creator_->get_skill_source("../skills/alpha"));

  // The saved file of a built-in's name can be deleted; the built-in stays and is never deleted.
  auto deleted = creator_->delete_skill("web_search", registry_);
  // The first delete removes only the saved file. The second finds no file left, so it falls
  // through to the built-in refusal.
  EXPECT_TRUE(deleted.success) << deleted.message;
  EXPECT_FALSE(fs::exists(dir_ / "web_search.json"));
  EXPECT_NE(registry_.get("web_search"), nullptr);
  EXPECT_EQ(creator_->delete_skill("web_search", registry_).message, "Cannot delete built-in skill: web_search");
}

TEST_F(SkillCreatorTest, ImprovementLogRecordsEachChangeWithWhoAndWhen) {
  EXPECT_EQ(creator_->get_improvement_log(50), json::array{});
  // Four changes are made: a is created, b is created by "agent", a is updated and b is deleted.
  // Newest first, the log is delete b, update a, create b, create a.
  ASSERT_TRUE(creator_->create_from_dict(definition("a", "work"), registry_).success);
  ASSERT_TRUE(creator_->create_from_dict(definition("b", "home"), registry_, "agent").success);
  ASSERT_TRUE(creator_->create_from_dict(definition("a", "work"), registry_).success);
  ASSERT_TRUE(creator_->delete_skill("b", registry_).success);
  // A line cut short by a crash is skipped.
  std::ofstream(dir_ / std::string(kImprovementLogName), std::ios::app) << "{\"action\": \"crea";

  json::array log = creator_->get_improvement_log(50);
  // The truncated line appended just above is not counted, so the log keeps exactly the four real
  // changes.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].at("action"), "deleted");  // newest first
  EXPECT_EQ(log[3].at("action"), "created");
  EXPECT_EQ(log[2].at("by"), "agent");
  EXPECT_EQ(log[2].at("skill_name"), "b");
  EXPECT_EQ(log[2].at("category"), "home");
  // Only the timestamp's length is checked, against a 20-character UTC sample, not its value.
  EXPECT_EQ(log[3].at("timestamp").as_string().size(), std::string("2025-03-01T14:05:09Z").size());
  EXPECT_EQ(creator_->get_improvement_log(2).size(), 2u);
  // The limit caps how many entries come back, and a limit of 0 returns none.
  EXPECT_EQ(creator_->get_improvement_log(0).size(), 0u);

  json::value stats = creator_->get_improvement_stats();
  // Two creations (a and b), one update (a again) and one deletion (b).
  EXPECT_EQ(stats.at("total_created"), 2);
  EXPECT_EQ(stats.at("total_updated"), 1);
  EXPECT_EQ(stats.at("total_deleted"), 1);
  EXPECT_EQ(stats.at("categories"), (json::object{{"work", 1}, {"home", 1}}));
  EXPECT_EQ(stats.at("recent").as_array().size(), 4u);
}

// Lowers this process's limit on the size of the files it writes (RLIMIT_FSIZE), with SIGXFSZ
// ignored as the gateway ignores it, so a write past the limit fails as on a full disk; both are
// put back afterwards.
class FileSizeLimit {
 public:
  // The old limits are saved first so the destructor can restore them. If setrlimit throws, the
  // signal handler is never touched. Ignoring SIGXFSZ matters because by default that signal ends
  // the process when the limit is passed; ignored, the write fails with EFBIG instead.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::system_error(errno, std::generic_category(), "setrlimit");
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // Copies are deleted so that only one object restores the saved limit and handler.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// Takes the skill_name of each entry in the order entries() returns them; at() throws if an entry
// lacks it.
std::vector<std::string> skill_names(const json::array& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.emplace_back(entry.at("skill_name").as_string());
  return names;
}

TEST(ImprovementLogFile, AnAppendCutShortLeavesNothingAndTheNextEntryReadsBackWhole) {
  ostrel::testing::TempFolder folder("ostrel-improvement-log");
  ImprovementLog log(folder.path() / std::string(kImprovementLogName));
  log.record("created", "first", "work", "user", "");
  const auto before = fs::file_size(log.path());
  {
    // The limit leaves 30 bytes of room, and the test counts on the next entry being longer than
    // that. Its append is cut partway, yet the size check below expects no partial bytes to
    // remain.
    FileSizeLimit nearly_full(before + 30);  // room for 30 bytes of the next entry
    try {
      log.record("created", "second", "work", "user", "");
      FAIL() << "an entry past the file-size limit was recorded";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::file_too_large);
      EXPECT_NE(std::string(e.what()).find(std::strerror(EFBIG)), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::file_size(log.path()), before);
  }
  // Once the limit is lifted, "third" reads back whole and "second" is gone entirely.
  log.record("created", "third", "work", "user", "");
  EXPECT_EQ(skill_names(log.entries()), (std::vector<std::string>{"first", "third"}));

  // Damaged elsewhere: a line that is not JSON, JSON that is not an entry, then a line cut short
  // without its line end. All are skipped (nor counted), and what is recorded after them reads back.
  std::ofstream(log.path(), std::ios::app)
      << "not json\n{\"timestamp\": 5, \"action\": \"created\"}\n[1, 2]\n{\"timestamp\": \"2025-03-01T14:0";
  log.record("deleted", "fourth", "work", "user", "");
  EXPECT_EQ(skill_names(log.entries()), (std::vector<std::string>{"first", "third", "fourth"}));
  // Only "first" and "third" count as created; the junk line with action "created" does not.
  EXPECT_EQ(log.stats().at("total_created"), 2);
}

TEST(SkillFiles, PlainFileNames) {
  // Dots inside a name and spaces are allowed. Only empty names, "." and "..", leading dots,
  // either separator and NUL are refused.
  for (std::string_view good : {"fetch.py", "a", "my skill", "x..y"}) EXPECT_TRUE(is_plain_file_name(good)) << good;
  // The explicit length 3 keeps the NUL inside the view; a plain literal would stop at it.
  const std::vector<std::string_view> bad_names = {"", ".", "..", ".hidden", "a/b", "a\\b", "../x", std::string_view("a\0b", 3)};
  for (std::string_view bad : bad_names)
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST(AtomicFile, ReplacesALinkInsteadOfFollowingIt) {
  ostrel::testing::TempFolder folder("ostrel-skill-files");
  std::ofstream(folder.path() / "outside.txt") << "keep";
  fs::create_directory(folder.path() / "dir");
  // The target is a link to a file outside the folder. The write must replace the link itself,
  // leaving outside.txt unchanged.
  fs::create_symlink(folder.path() / "outside.txt", folder.path() / "dir" / "fetch.py");
  files::write_atomically(folder.path() / "dir" / "fetch.py", "new", 0644);
  EXPECT_EQ(read_text(folder.path() / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder.path() / "dir" / "fetch.py"));
  EXPECT_EQ(read_text(folder.path() / "dir" / "fetch.py"), "new");
}

TEST(AtomicFile, WritesNamesUpToTheLongestAFileCanHave) {
  ostrel::testing::TempFolder folder("ostrel-skill-files");
  // Both 255 bytes; in the second, two-byte characters straddle the point its temporary name is cut.
  std::string accented = std::string(242, 'n') + "\u00e9\u00e9\u00e9\u00e9.json";
  // At 255 already, this adds nothing; it keeps the length at 255 if the prefix changes.
  accented += std::string(255 - accented.size(), 'z');
  for (const std::string& name : {std::string(255, 'n'), accented}) {
    ASSERT_EQ(name.size(), 255u);
    files::write_atomically(folder.path() / name, "text", 0644);
    // The second write checks that an existing file with the longest name can be replaced, not
    // only created.
    files::write_atomically(folder.path() / name, "again", 0644);
    EXPECT_EQ(read_text(folder.path() / name), "again");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
  // Two names give two files, so any third entry would be a leftover temporary.
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

}  // namespace
}  // namespace ostrel::skills
