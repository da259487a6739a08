// Files that hold the gateway's secrets (here the connectors' settings and OAuth tokens, written
// by the connector store itself) are refused by every route that serves or lists a file, under
// their own name and through a symbolic or a hard link.
#include "gateway/skills_fakes.hpp"

#include "components/connectors/connector_store.hpp"
#include "gateway/workspace/workspace_router.hpp"
#include "base/worker_pool.hpp"

#include <fstream>

namespace ostrel::gateway::testing {
namespace {

namespace fs = std::filesystem;

class SecretFileRoutes : public SkillRoutes {
 protected:
  void SetUp() override {
    const connectors::ConnectorStore store(connectors::ConnectorStore::default_dir(home_));
    store.save("telegram", json::object{{"config", json::object{{"bot_token", "4242:TG-SECRET"}}}});
    store.save("gmail", json::object{{"tokens", json::object{{"access_token", "ya29.SECRET"}, {"refresh_token", "1//SECRET"}}}});
    store.save("custom/weather", json::object{{"credentials", json::object{{"api_key", "KEY-SECRET"}}}});
    fs::create_directories(skills_dir_);
    std::ofstream(home_ / "notes.txt") << "n";
    for (const auto& [key, name] : kSecrets) {
      const fs::path file = store.dir() / (std::string(key) + ".json");
      fs::create_symlink(file, home_ / ("link-" + std::string(name)));
      fs::create_hard_link(file, home_ / ("hard-" + std::string(name)));
      fs::create_hard_link(file, skills_dir_ / ("hard-" + std::string(name)));
      // As the file routes name them: relative to the home folder, which becomes the workspace.
      names_.push_back(fs::relative(file, home_));
      names_.push_back("link-" + std::string(name));
      names_.push_back("hard-" + std::string(name));
    }
    ASSERT_EQ(workspace_client_.patch("/workspace", json::object{{"workspace_dir", home_.string()}}).status(), 200u);
  }

  static void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::remove(at);
    fs::create_symlink(target, at);
  }

  static constexpr std::pair<std::string_view, std::string_view> kSecrets[] = {
      {"telegram", "telegram.json"}, {"gmail", "gmail.json"}, {"custom/weather", "weather.json"}};
  const fs::path home_ = temp_home_.path();
  std::vector<fs::path> names_;
  base::WorkerPool pool_{2};
  http::Router workspace_ = create_workspace_router(pool_);
  ostrel::testing::TestClient workspace_client_{workspace_};
};

TEST_F(SecretFileRoutes, EveryFileRouteRefusesThemWhateverNameLeadsThere) {
  const json::value denied = json::object{{"detail", "Access denied"}};
  for (const fs::path& name : names_) {
    SCOPED_TRACE(name.string());
    for (const std::string& target : {"/files?path=" + (home_ / name).string(), "/workspace/files/" + name.string(),
                                      "/workspace/download/" + name.string()}) {
      auto r = target.starts_with("/files") ? client_.get(target) : workspace_client_.get(target);
      EXPECT_EQ(r.status(), 403u) << target;
      EXPECT_EQ(r.json(), denied) << target;
    }
    // Files the gateway itself serves from its folder, when a link there leads to a secret.
    const fs::path file = home_ / name;
    link(file, home_ / ".ostrel/screenshots/latest.png");
    const auto shot = client_.get("/pc/screenshot");
    EXPECT_EQ(shot.raw.body, R"({"available":false,"error":"Access denied"})");
    link(file, home_ / ".ostrel/customization/custom-theme.css");
    link(file, home_ / ".ostrel/customization/ui-config.json");
    for (const char* target : {"/customization/theme.css", "/customization/ui-config.json"}) {
      auto r = client_.get(target);
      EXPECT_EQ(r.status(), 403u) << target;
      EXPECT_EQ(r.json(), denied) << target;
    }
  }

  const auto manifest = workspace_client_.get("/workspace/manifest");
  ASSERT_EQ(manifest.status(), 200u) << manifest.raw.body;
  const json::value listed = manifest.json();
  for (const auto& entry : listed.at("files").as_array())
    for (const fs::path& name : names_) EXPECT_NE(entry.at("path").as_string(), name.string());
  EXPECT_NE(manifest.raw.body.find("notes.txt"), std::string::npos);  // the user's own files are listed

  // A skill's scripts: a hard link inside the skills folder is the secret file all the same.
  json::array files;
  for (const auto& [key, name] : kSecrets) files.emplace_back("hard-" + std::string(name));
  creator_.sources["mine"] = json::object{{"name", "mine"}, {"files", files}};
  auto exported = client_.get("/skills/mine/export");
  ASSERT_EQ(exported.status(), 200u) << exported.raw.body;
  EXPECT_EQ(exported.json().at("scripts"), json::object{});
}

}  // namespace
}  // namespace ostrel::gateway::testing
