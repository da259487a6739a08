/*
 * Exercises OstrelConfig against a real home folder. It checks defaults when no file exists, round
 * trips that keep unknown keys, and private saves that leave no stray files. It checks
 * deep-merging updates that reject a whole patch when any part is invalid, and it checks the
 * handling of corrupt, oversized or non-file settings. Each test builds its own home through the
 * fixture, writes config.json directly when it needs a starting state, and checks both the
 * in-memory model_dump and the file's text or document. The dotted-path helper reads nested values
 * out of either.
 */
#include "components/config/config.hpp"
#include "base/stored_size.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using ostrel::config::OstrelConfig;
using ostrel::config::ToolOverride;

// Each test gets its own home folder.
class ConfigTest : public ::testing::Test {
 protected:
  // Each fixture instance gets its own temporary home, and every path the tests touch lies below
  // home_.
  ostrel::testing::TempHome temp_home_{"ostrel-config"};
  // Declared after temp_home_ because members are initialized in declaration order; swapped,
  // path() would run on an unconstructed object.
  const std::filesystem::path home_ = temp_home_.path();


  fs::path folder() const { return home_ / ".ostrel"; }
  // The path load uses by default, as the first test checks.
  fs::path file() const { return folder() / "config.json"; }

  void write_file(const std::string& text) const {
    // The folder may not exist yet; without it the ofstream writes nothing.
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // Reads raw bytes so exact file text can be compared before and after a rejected change.
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Throws if the file is not JSON or not an object, failing the test.
  json::object file_document() const { return json::parse(read_text(file())).as_object(); }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename().string());
    // Sorted so comparisons with expected name lists do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

};

// Follows a dotted path through nested objects: "guardrails.tool_overrides.shell" looks up
// "guardrails", then "tool_overrides" in it, then returns "shell". A missing key or a non-object
// on the way throws, failing the test; keys containing a dot cannot be reached.
const json::value& at(const json::object& document, std::string_view dotted) {
  const json::value* value = nullptr;
  const json::object* holder = &document;
  std::string_view rest = dotted;
  while (true) {
    auto dot = rest.find('.');
    // When no dot is left, substr(0, npos) takes the whole rest as the final key.
    value = &holder->at(rest.substr(0, dot));
    if (dot == std::string_view::npos) return *value;
    holder = &value->as_object();
    rest.remove_prefix(dot + 1);
  }
}

TEST_F(ConfigTest, MissingFileLoadsDefaultsAndWritesNothing) {
  OstrelConfig config = OstrelConfig::load();
  EXPECT_EQ(config.path(), home_ / ".ostrel" / "config.json");
  // Loading alone must not even create the folder.
  EXPECT_FALSE(fs::exists(folder()));

  const json::object dump = config.model_dump();
  const std::pair<const char*, json::value> expected[] = {
      {"onboarding_completed", false},
      {"model.provider", "anthropic"},
      {"model.api_key_env", "ANTHROPIC_API_KEY"},
      {"guardrails.tier", "balanced"},
      {"guardrails.tool_overrides", json::object()},
      {"guardrails.audit_enabled", true},
      {"memory.conversation_auto_delete_days", 0},
      {"model_routing.cost_conscious", false},
      {"model_routing.default_worker_model", "auto"},
      {"model_routing.default_scheduler_model", "auto"},
      {"model_routing.enabled_models", json::array()},
      {"heartbeat.enabled", false},
      {"heartbeat.interval_seconds", 1800},
      {"heartbeat.quiet_hours_start", nullptr},
      {"keep_alive.enabled", false},
      {"wsl.enabled", false},
      {"wsl.setup_completed", false},
      {"wsl.preferred_distro", "Ubuntu"},
      {"updates.dismissed_version", ""},
      {"cloud_sync.workspace_dir", ""},
  };
  // Streams the field name so a failure names the dotted path that differed.
  for (const auto& [field, value] : expected) EXPECT_EQ(at(dump, field), value) << field;
  // Worker limits are checked as ranges, the same bounds the validation messages below name (1 to
  // 20 and 1 to 50).
  EXPECT_GE(config.workers.max_concurrent_workers, 1);
  EXPECT_LE(config.workers.max_concurrent_workers, 20);
  EXPECT_GE(config.workers.max_tool_rounds, 1);
  EXPECT_LE(config.workers.max_tool_rounds, 50);
}

TEST_F(ConfigTest, ProviderTableNamesEachProvidersVariable) {
  for (const char* provider :
       {"anthropic", "openai", "google", "openrouter", "groq", "mistral", "deepseek", "xai"}) {
    auto variable = ostrel::config::provider_env_var(provider);
    ASSERT_TRUE(variable) << provider;
    // Only the shape is checked: every listed provider maps to some variable containing "API_KEY".
    EXPECT_NE(variable->find("API_KEY"), std::string::npos) << *variable;
  }
  EXPECT_EQ(ostrel::config::PROVIDER_ENV_VARS.front().first, "anthropic");
  EXPECT_FALSE(ostrel::config::provider_env_var("nobody"));
}

TEST_F(ConfigTest, AssignedFieldsAndUnknownKeysSurviveSaveAndLoad) {
  // An unknown top-level section and an unknown key inside a known section; both must survive the
  // save.
  write_file(R"({"future_section": {"x": [1, 2]}, "wsl": {"enabled": true, "colour": "blue"}})");
  OstrelConfig config = OstrelConfig::load();
  config.onboarding_completed = true;
  config.heartbeat.quiet_hours_start = "22:00";
  config.heartbeat.blocked_ops = {"shell", "email \u00e9"};
  config.model_routing.enabled_models = {"a", "b"};
  config.guardrails.tool_overrides["shell"] = ToolOverride{.enabled = false, .require_approval = true};
  config.guardrails.tool_overrides["browser"] = ToolOverride{.enabled = true, .require_approval = true};
  config.save();

  OstrelConfig reloaded = OstrelConfig::load();
  EXPECT_EQ(reloaded.model_dump(), config.model_dump());
  // The file's document equals the dump, so nothing is written that the dump lacks.
  EXPECT_EQ(file_document(), config.model_dump());
  EXPECT_EQ(at(reloaded.model_dump(), "future_section"), json::parse(R"({"x": [1, 2]})"));
  EXPECT_EQ(at(reloaded.model_dump(), "wsl.colour"), "blue");
  EXPECT_TRUE(reloaded.wsl.enabled);
  ASSERT_EQ(reloaded.guardrails.tool_overrides.size(), 2u);
  // "browser" would sort first, so "shell" first shows overrides keep insertion order.
  EXPECT_EQ(reloaded.guardrails.tool_overrides.begin()->first, "shell");  // insertion order kept
  EXPECT_EQ(reloaded.guardrails.tool_overrides["shell"],
            (ToolOverride{.enabled = false, .require_approval = true}));
  EXPECT_EQ(reloaded.guardrails.tool_overrides["shell"].model_dump(),
            json::parse(R"({"enabled": false, "require_approval": true})"));
  EXPECT_EQ(read_text(file()).find("\xc3\xa9"), std::string::npos);  // written ASCII-escaped
}

TEST_F(ConfigTest, SaveIsAtomicAndPrivate) {
  OstrelConfig config = OstrelConfig::load();
  // The first save creates the file, the second replaces an existing one; both must leave the same
  // modes.
  config.save();
  config.keep_alive.enabled = true;
  config.save();

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // Owner read and write only for the file, owner-only access for the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});  // no temp files left
  EXPECT_TRUE(OstrelConfig::load().keep_alive.enabled);
}

TEST_F(ConfigTest, UpdateDeepMergesAndPersists) {
  // The file starts with keys the patch does not mention, including the unknown section "plugin".
  write_file(R"({"wsl": {"setup_completed": true, "colour": "blue"},
                 "guardrails": {"tool_overrides": {"shell": {"enabled": true, "require_approval": true}}},
                 "plugin": {"a": 1}})");
  OstrelConfig config = OstrelConfig::load();
  config.update(json::parse(R"({"wsl": {"enabled": true},
                                "guardrails": {"tool_overrides": {"shell": {"enabled": false}}},
                                "plugin": {"b": 2},
                                "heartbeat": {"quiet_hours_end": "07:00"}})")
                    .as_object());

  // Each check runs on the object in memory and on what was written.
  for (const json::object& document : {config.model_dump(), file_document()}) {
    EXPECT_EQ(at(document, "wsl.enabled"), true);
    EXPECT_EQ(at(document, "wsl.setup_completed"), true);
    EXPECT_EQ(at(document, "wsl.colour"), "blue");
    // enabled comes from the patch and require_approval from the file: overrides merge per key
    // instead of being replaced.
    EXPECT_EQ(at(document, "guardrails.tool_overrides.shell"),
              json::parse(R"({"enabled": false, "require_approval": true})"));
    EXPECT_EQ(at(document, "plugin"), json::parse(R"({"a": 1, "b": 2})"));
    EXPECT_EQ(at(document, "heartbeat.quiet_hours_end"), "07:00");
  }
  EXPECT_TRUE(config.wsl.enabled);
  // A fresh load gives the same, so update also saved.
  EXPECT_EQ(OstrelConfig::load().model_dump(), config.model_dump());
}

TEST_F(ConfigTest, WrongTypedPatchChangesNothing) {
  OstrelConfig config = OstrelConfig::load();
  config.save();
  const json::object before = config.model_dump();
  const std::string file_before = read_text(file());

  // Numbers just past a bound: 2147483648 is one above the largest 32-bit int,
  // 18446744073709551616 is 2^64, and -9223372036854775809 is one below the smallest 64-bit value.
  // 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits, yet it must be rejected with
  // the range message.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"wsl": {"enabled": "yes"}})", "wsl.enabled must be a truth value"},
      {R"({"onboarding_completed": 1})", "onboarding_completed must be a truth value"},
      {R"({"wsl": true})", "wsl must be an object"},
      {R"({"heartbeat": {"interval_seconds": "30"}})", "heartbeat.interval_seconds must be an integer"},
      {R"({"heartbeat": {"interval_seconds": 1.5}})", "heartbeat.interval_seconds must be an integer"},
      {R"({"heartbeat": {"blocked_ops": ["a", 3]}})", "heartbeat.blocked_ops must be a list of text"},
      {R"({"heartbeat": {"quiet_hours_start": 22}})", "heartbeat.quiet_hours_start must be text or null"},
      {R"({"model": {"provider": null}})", "model.provider must be text"},
      {R"({"workers": {"max_tool_rounds": 0}})", "workers.max_tool_rounds must be between 1 and 50"},
      // Whole numbers beyond what the setting holds name the bound they pass.
      {R"({"heartbeat": {"interval_seconds": 2147483648}})",
       "heartbeat.interval_seconds must be less than or equal to 2147483647"},
      {R"({"heartbeat": {"max_consecutive": 2147483648}})",
       "heartbeat.max_consecutive must be less than or equal to 2147483647"},
      {R"({"heartbeat": {"interval_seconds": 18446744073709551616}})",
       "heartbeat.interval_seconds must be less than or equal to 2147483647"},
      {R"({"heartbeat": {"interval_seconds": -9223372036854775809}})", "heartbeat.interval_seconds must be at least 1"},
      {R"({"workers": {"max_concurrent_workers": 4294967297}})",
       "workers.max_concurrent_workers must be between 1 and 20"},
      {R"({"memory": {"conversation_auto_delete_days": -2147483649}})",
       "memory.conversation_auto_delete_days must be at least -2147483648"},
      {R"({"memory": {"conversation_auto_delete_days": 1e400}})",
       "memory.conversation_auto_delete_days must be an integer"},
      {R"({"guardrails": {"tool_overrides": {"shell": {"enabled": 0}}}})",
       "guardrails.tool_overrides.shell.enabled must be a truth value"},
      // A valid change next to an invalid one is not applied either.
      {R"({"keep_alive": {"enabled": true}, "memory": {"conversation_auto_delete_days": []}})",
       "memory.conversation_auto_delete_days must be an integer"},
  };
  for (const auto& [patch, message] : cases) {
    try {
      config.update(json::parse(patch).as_object());
      // Reached only when update returned normally, that is, the patch was accepted.
      ADD_FAILURE() << "accepted " << patch;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
    // The combined case shows this covers the valid keep_alive change too.
    EXPECT_EQ(config.model_dump(), before) << patch;
    EXPECT_EQ(read_text(file()), file_before) << patch;
  }
}

TEST_F(ConfigTest, UpdateThatCannotBeSavedLeavesTheObjectAsItWas) {
  // A plain file named ".ostrel" stands where the folder must go, so the save inside update fails.
  std::ofstream(home_ / ".ostrel") << "a file where the folder should be";
  OstrelConfig config = OstrelConfig::load();
  const json::object before = config.model_dump();
  EXPECT_THROW(config.update(json::parse(R"({"wsl": {"enabled": true}})").as_object()),
               std::system_error);
  // The in-memory change is dropped when the write fails, so object and file stay in step.
  EXPECT_EQ(config.model_dump(), before);
  EXPECT_FALSE(config.wsl.enabled);
}

TEST_F(ConfigTest, APatchThatWouldMakeTheFileTooLargeToReadBackChangesNothing) {
  OstrelConfig config = OstrelConfig::load();
  // Sets a known value through update first, so the last check can show it survived.
  config.update(json::parse(R"({"heartbeat": {"interval_seconds": 321}})").as_object());
  const json::object before = config.model_dump();
  const std::string file_before = read_text(file());
  // One large value, and many small keys: either way the next start would find no settings.
  json::object many;
  // 250000 small entries; none is large, but together they push the file past the cap.
  for (int i = 0; i < 250000; ++i) many["k" + std::to_string(i)] = i;
  // 5u << 20 is 5 MiB of text, above the 4 MiB named in the message.
  for (const json::object& patch : {json::object{{"notes", std::string(5u << 20, 'n')}}, json::object{{"many", many}}}) {
    try {
      config.update(patch);
      FAIL() << "a settings file larger than its reader takes was written";
    } catch (const ostrel::base::TooLargeToStore& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("config.json is too large to store: ")) << e.what();
      EXPECT_TRUE(std::string(e.what()).ends_with("at most 4 MiB")) << e.what();
    }
    EXPECT_EQ(config.model_dump(), before);
    EXPECT_EQ(read_text(file()), file_before);
  }
  // A rejected write leaves no temporary file in the folder.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
  EXPECT_EQ(OstrelConfig::load().heartbeat.interval_seconds, 321);
}

TEST_F(ConfigTest, CorruptFileIsKeptAsideNeverOverwritten) {
  // Unparsable text, a non-object, an empty file and a JSON null are each treated as corrupt.
  for (const char* text : {"{not json", "[1, 2]", "", "null"}) {
    write_file(text);
    OstrelConfig config = OstrelConfig::load();
    // The second load also gives defaults, since the first already moved the file away.
    EXPECT_EQ(config.model_dump(), OstrelConfig::load().model_dump()) << text;
    EXPECT_FALSE(fs::exists(file())) << text;
    // The save writes a fresh file, which the next iteration overwrites with the next corrupt
    // text.
    config.save();
  }
  // Four loads within a few seconds: four distinct copies, each with its own text.
  std::vector<std::string> kept;
  for (const auto& name : folder_entries())
    if (name.rfind("config.json.bad-", 0) == 0) kept.push_back(read_text(folder() / name));
  std::sort(kept.begin(), kept.end());
  // Four distinct copies show that no later copy overwrote an earlier one.
  EXPECT_EQ(kept, (std::vector<std::string>{"", "[1, 2]", "null", "{not json"}));
  EXPECT_EQ(file_document(), OstrelConfig::load().model_dump());
}

// What is no file (a pipe, a link to one) loads as defaults at once and is left in place; a save
// never writes through a link into something that is not a file. One too large to be settings is
// kept aside like a corrupt one.
TEST_F(ConfigTest, WhatIsNoFileLoadsDefaultsAndIsNeverWrittenThrough) {
  fs::create_directories(folder());
  const fs::path pipe = home_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // config.json becomes a link to a pipe; a read that opened it could wait for a writer.
  fs::create_symlink(pipe, file());
  OstrelConfig config = OstrelConfig::load();
  // Loading a path that does not exist gives pure defaults, the expected result here.
  EXPECT_EQ(config.model_dump(), OstrelConfig::load(home_ / "absent.json").model_dump());
  // The save refuses to write through the link; the pipe and the link stay in place.
  EXPECT_THROW(config.save(), std::system_error);
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_symlink(file()));

  fs::remove(file());
  // A regular file over 5 MiB, larger than the settings reader accepts.
  write_file("{\"pad\": \"" + std::string(5u << 20, 'x') + "\"}");
  EXPECT_EQ(OstrelConfig::load().model_dump(), config.model_dump());
  EXPECT_FALSE(fs::exists(file()));
  // The oversized file was moved aside as a "config.json.bad-" copy and is the only entry.
  ASSERT_EQ(folder_entries().size(), 1u);
  EXPECT_TRUE(folder_entries()[0].starts_with("config.json.bad-"));
}

TEST_F(ConfigTest, UnreadableFieldUsesDefaultAndStaysInFileUntilChanged) {
  // Each value is unusable in its own way: wrong type, out of range, beyond an int, or a section
  // given as text.
  write_file(R"({"heartbeat": {"interval_seconds": "30m", "enabled": true, "max_consecutive": 99999999999},
                 "workers": {"max_concurrent_workers": 100}, "wsl": "on"})");
  OstrelConfig config = OstrelConfig::load();
  // "30m" is not an integer, so the default 1800 is used.
  EXPECT_EQ(config.heartbeat.interval_seconds, 1800);
  EXPECT_TRUE(config.heartbeat.enabled);
  EXPECT_EQ(config.workers.max_concurrent_workers, 20);  // clamped into range
  // 99999999999 exceeds 2147483647 and is clamped to it rather than rejected.
  EXPECT_EQ(config.heartbeat.max_consecutive, 2147483647);  // a number beyond an int too
  EXPECT_FALSE(config.wsl.enabled);

  config.keep_alive.enabled = true;
  config.save();
  // A save that changed only keep_alive writes the unreadable values back unchanged.
  EXPECT_EQ(at(file_document(), "heartbeat.interval_seconds"), "30m");
  EXPECT_EQ(at(file_document(), "workers.max_concurrent_workers"), 100);
  EXPECT_EQ(at(file_document(), "wsl"), "on");
  EXPECT_EQ(at(config.model_dump(), "heartbeat.interval_seconds"), 1800);

  config.heartbeat.interval_seconds = 600;
  config.update(json::parse(R"({"wsl": {"enabled": true}})").as_object());
  // Once assigned, the field's value replaces the text in the file.
  EXPECT_EQ(at(file_document(), "heartbeat.interval_seconds"), 600);
  // The section written as text is replaced by a full object: the patched key plus defaults for
  // the rest.
  EXPECT_EQ(at(file_document(), "wsl"), json::parse(R"({"enabled": true, "setup_completed": false,
                                                         "preferred_distro": "Ubuntu"})"));
}

// The live object and one loaded for a single request share the file; neither may undo the
// other's change when it saves.
TEST_F(ConfigTest, TwoObjectsOverOneFileKeepEachOthersChanges) {
  OstrelConfig live = OstrelConfig::load();
  // The file exists before either object changes it.
  live.save();

  OstrelConfig request = OstrelConfig::load();
  // The request object writes a known field and an unknown top-level key.
  request.update(json::parse(R"({"cloud_sync": {"workspace_dir": "/data/ws"}, "extra": 1})").as_object());

  live.keep_alive.enabled = true;
  // live was loaded before that change, yet its save must not undo it.
  live.save();

  OstrelConfig after = OstrelConfig::load();
  EXPECT_EQ(after.cloud_sync.workspace_dir, "/data/ws");
  EXPECT_EQ(at(after.model_dump(), "extra"), 1);
  EXPECT_TRUE(after.keep_alive.enabled);
  EXPECT_EQ(live.cloud_sync.workspace_dir, "/data/ws");  // the saver sees the other change too
}

}  // namespace
