// The key file: private, replaced whole, a corrupt file kept aside; and the agent's key state
// and the session registry built on top.
#include "components/agent/default_agent.hpp"
#include "components/secrets/file_secrets_store.hpp"
#include "components/sessions/session_registry.hpp"
#include "base/safe_read.hpp"
#include "base/stored_size.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SecretsStore : public ::testing::Test {
 protected:
  testing::TempHome home_{"ostrel-secrets"};
  const fs::path file_ = secrets::FileSecretsStore::default_path();
  // Looks at the file on every call, so the changes made by hand below show at once.
  secrets::FileSecretsStore store_{file_, std::chrono::seconds(0)};
};

TEST_F(SecretsStore, KeysLiveInAPrivateFileReplacedWhole) {
  EXPECT_EQ(file_, home_.path() / ".ostrel" / "secrets.json");
  EXPECT_FALSE(fs::exists(file_));  // nothing is written before a key is stored
  store_.set_key("anthropic", "sk-1");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(file_.parent_path()), 0700u);
  struct stat before {};
  ::stat(file_.c_str(), &before);

  store_.set_key("openai", "sk-2");
  struct stat after {};
  ::stat(file_.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place, never rewritten in place
  EXPECT_EQ(names_in(file_.parent_path()), std::vector<std::string>{"secrets.json"});  // no temporary left
  EXPECT_EQ(json::parse(read_text(file_)), (json::object{{"anthropic", "sk-1"}, {"openai", "sk-2"}}));

  // Another program's key is seen and kept; a file others could read is made private again.
  std::ofstream(file_) << R"({"anthropic": "sk-1", "openai": "sk-2", "local": "sk-3"})";
  ::chmod(file_.c_str(), 0644);
  EXPECT_EQ(store_.get_key("local"), "sk-3");
  EXPECT_EQ(mode_of(file_), 0600u);
  store_.delete_key("openai");
  store_.delete_key("never-stored");
  EXPECT_EQ(json::parse(read_text(file_)), (json::object{{"anthropic", "sk-1"}, {"local", "sk-3"}}));
  EXPECT_EQ(store_.get_key("openai"), "");
}

TEST_F(SecretsStore, AKeyOrAFileTooLargeToReadBackIsRefusedAndTheStoredKeysStay) {
  store_.set_key("anthropic", "sk-1");
  const std::string before = read_text(file_);
  // A pasted document is no key; and a file larger than a start reads would lose every key.
  try {
    store_.set_key("openai", std::string(secrets::kMaxKeyBytes + 1, 'k'));
    FAIL() << "a key of more than 8 KiB was stored";
  } catch (const base::TooLargeToStore& e) {
    EXPECT_STREQ(e.what(), "the API key is too large to store: 8193 bytes, at most 8 KiB");
  }
  try {
    store_.set_key(std::string(base::kSettingsFileCap, 'p'), "sk-2");
    FAIL() << "a key file larger than its reader takes was written";
  } catch (const base::TooLargeToStore& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("secrets.json is too large to store: ")) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with("at most 4 MiB")) << e.what();
  }
  EXPECT_EQ(read_text(file_), before);
  EXPECT_EQ(names_in(file_.parent_path()), std::vector<std::string>{"secrets.json"});
  EXPECT_EQ(store_.get_key("openai"), "");
  EXPECT_EQ(secrets::FileSecretsStore(file_).get_key("anthropic"), "sk-1");
}

TEST_F(SecretsStore, StatusListsEveryKnownProviderThenOthersWithAKey) {
  store_.set_key("zeta-llm", "z");
  store_.set_key("groq", "g");
  store_.set_key("blank", "");
  json::object expected;
  for (const auto& [provider, variable] : config::PROVIDER_ENV_VARS) expected[provider] = provider == "groq";
  expected["zeta-llm"] = true;
  EXPECT_EQ(json::serialize(store_.key_status()), json::serialize(expected));  // text: the order too
}

TEST_F(SecretsStore, ACorruptFileIsKeptAsideNeverOverwritten) {
  for (std::string corrupt : {"{not json", R"(["sk-in-a-list"])", R"({"anthropic": {"key": "sk-nested"}})"}) {
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << corrupt;
    ::chmod(file_.c_str(), 0600);

    EXPECT_EQ(store_.get_key("anthropic"), "") << corrupt;
    store_.set_key("openai", "sk-new");
    std::vector<std::string> names = names_in(file_.parent_path());
    ASSERT_EQ(names.size(), 2u) << corrupt;
    EXPECT_EQ(names[0], "secrets.json");
    ASSERT_TRUE(names[1].starts_with("secrets.json.bad-")) << names[1];
    const fs::path aside = file_.parent_path() / names[1];
    EXPECT_EQ(read_text(aside), corrupt);
    EXPECT_EQ(mode_of(aside), 0600u);
    EXPECT_EQ(store_.get_key("openai"), "sk-new");
  }
}

// The keys are kept in memory: the file is read again only when its identity changed (a hand edit
// shows at once even with the same size, given a new modification time), and between looks no
// file is touched at all.
TEST_F(SecretsStore, KeysAreKeptInMemoryAndAHandEditIsSeen) {
  store_.set_key("anthropic", "sk-1");
  auto set_mtime = [&](std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  };
  // Rewritten in place by an editor: same inode, same size, only the content and the time differ.
  std::string text = read_text(file_);
  text.replace(text.find("sk-1"), 4, "sk-2");
  std::fstream(file_, std::ios::in | std::ios::out | std::ios::binary) << text;
  set_mtime(1'700'000'000);
  EXPECT_EQ(store_.get_key("anthropic"), "sk-2");
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << R"({"anthropic": "sk-1", "openai": "sk-9"})";
  EXPECT_EQ(store_.key_status().at("openai"), true);

  // A store that looks at most once an hour answers from memory: a pipe put in the file's place
  // is not even noticed, let alone opened.
  secrets::FileSecretsStore hourly(file_, std::chrono::hours(1));
  EXPECT_EQ(hourly.get_key("openai"), "sk-9");
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(hourly.get_key("openai"), "sk-9");
  EXPECT_EQ(hourly.key_status().at("anthropic"), true);
}

// A folder, a pipe or a link to one where the key file should be: no key, never an error nor a
// wait when reading; a change is refused and nothing is written through the link.
TEST_F(SecretsStore, AFileThatIsNoFileHoldsNoKeysAndIsNeverWrittenThrough) {
  fs::create_directories(file_.parent_path());
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { fs::create_directory(file_); },
           [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); },
           [&] {
             ::mkfifo((home_.path() / "pipe").c_str(), 0600);
             fs::create_symlink(home_.path() / "pipe", file_);
           }}) {
    fs::remove_all(file_);
    make();
    const auto kind = fs::symlink_status(file_).type();
    EXPECT_EQ(store_.get_key("anthropic"), "") << int(kind);
    for (const auto& [provider, stored] : store_.key_status()) EXPECT_EQ(stored, false) << provider;
    EXPECT_THROW(store_.set_key("anthropic", "sk-1"), std::system_error) << int(kind);
    EXPECT_THROW(store_.delete_key("anthropic"), std::system_error) << int(kind);
    EXPECT_EQ(fs::symlink_status(file_).type(), kind);  // left as it was
  }
  EXPECT_TRUE(fs::is_fifo(home_.path() / "pipe"));
}

TEST(AgentKey, ComesFromTheStoreOrTheProvidersVariableOfTheReloadedModel) {
  testing::TempHome home("ostrel-agent-key");
  auto config = std::make_shared<config::OstrelConfig>(config::OstrelConfig::load());
  auto store = std::make_shared<secrets::FileSecretsStore>();
  auto platform = std::make_shared<testing::FakePlatform>();
  auto db = std::make_shared<memory::MemoryDb>(home.path() / "memory.db");
  agent::DefaultAgent agent(config, db, store, platform);

  EXPECT_FALSE(agent.key_configured());
  store->set_key("anthropic", "sk-1");
  EXPECT_TRUE(agent.reload_key());
  store->delete_key("anthropic");
  EXPECT_FALSE(agent.key_configured());

  // The agent follows the configuration's model once told to reload it.
  config->model.provider = "groq";
  platform->environment["GROQ_API_KEY"] = "gsk";
  EXPECT_FALSE(agent.key_configured());
  agent.reload_model();
  EXPECT_EQ(agent.model().provider, "groq");
  EXPECT_TRUE(agent.key_configured());
  platform->environment["GROQ_API_KEY"] = "";
  EXPECT_FALSE(agent.key_configured());

  // A provider outside the known table uses the configured variable name.
  config->model = {.provider = "in-house", .name = "m", .api_key_env = "IN_HOUSE_KEY"};
  platform->environment["IN_HOUSE_KEY"] = "k";
  agent.reload_model();
  EXPECT_TRUE(agent.key_configured());
}

struct RecordingSession : sessions::ChatSession {
  int reloads = 0;
  bool fail = false;
  void reload_model() override {
    ++reloads;
    if (fail) throw std::runtime_error("unreachable");
  }
};

TEST(SessionRegistry, ReloadsEveryLiveSessionAndReportsFailuresTogether) {
  sessions::SessionRegistry registry;
  auto first = std::make_shared<RecordingSession>();
  auto second = std::make_shared<RecordingSession>();
  auto third = std::make_shared<RecordingSession>();
  registry.add("a", first);
  registry.add("b", second);
  registry.add("c", third);
  registry.reload_all_models();
  first->fail = true;
  second.reset();  // closed by its owner
  try {
    registry.reload_all_models();
    ADD_FAILURE() << "a failing session must be reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "1 of 2 sessions could not reload their model (session a: unreachable)");
  }
  EXPECT_EQ(first->reloads, 2);
  EXPECT_EQ(third->reloads, 2);  // asked although an earlier session failed
  EXPECT_EQ(registry.ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(sessions::get_registry().ids().empty());
}

}  // namespace
}  // namespace ostrel
