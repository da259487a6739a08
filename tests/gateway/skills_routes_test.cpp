// The skill routes over recording fakes: listing forms, route order, the package format both
// ways, the import's refusals (nothing written), and the improvement routes' fallback answers.
#include "gateway/skills_fakes.hpp"

#include "components/skills/default_skill_components.hpp"
#include "base/safe_read.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::gateway::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file below a folder, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) found.push_back(fs::relative(entry.path(), root).string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(SkillRoutes, ListingWithoutACategoryHasCategoriesAndWithOneHasTheCategory) {
  for (std::string target : {"/skills", "/skills?category="}) {
    auto r = client_.get(target);
    ASSERT_EQ(r.status(), 200u) << r.raw.body;
    json::object body = r.json().as_object();
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body.at("skills").as_array().size(), 4u);  // three built in, one loaded by the creator
    EXPECT_EQ(body.at("categories"), (json::array{"browser", "desktop"}));
  }
  EXPECT_EQ(creator_.calls, (std::vector<std::string>{"load_into_registry", "load_into_registry"}));

  auto browser = client_.get("/skills?category=browser").json();
  EXPECT_EQ(browser, (json::object{{"skills", json::array{json::object{{"name", "search"}, {"category", "browser"}, {"steps", json::array{1}}},
                                                           json::object{{"name", "open"}, {"category", "browser"}},
                                                           json::object{{"name", "saved_one"}, {"category", "browser"}}}},
                                   {"category", "browser"}}));
  EXPECT_EQ(client_.get("/skills?category=Nothing%20here").json(),
            (json::object{{"skills", json::array{}}, {"category", "Nothing here"}}));
}

TEST_F(SkillRoutes, SavedRouteComesBeforeTheSingleSkillRoute) {
  auto r = client_.get("/skills/saved");
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(r.json(), (json::object{{"skills", json::array{saved_one_summary()}}}));
  EXPECT_EQ(creator_.calls, std::vector<std::string>{"list_saved_skills"});
}

TEST_F(SkillRoutes, DetailAndDelete) {
  EXPECT_EQ(client_.get("/skills/shot").json(), (json::object{{"name", "shot"}, {"category", "desktop"}}));
  auto missing = client_.get("/skills/saved_one");  // saved skills are not in the default registry
  EXPECT_EQ(missing.status(), 404u);
  EXPECT_EQ(missing.json(), (json::object{{"detail", "Skill not found: saved_one"}}));

  auto refused = client_.del("/skills/search");
  EXPECT_EQ(refused.status(), 404u);
  EXPECT_EQ(refused.json(), (json::object{{"detail", "Cannot delete built-in skill"}}));
  creator_.delete_answer = {true, "Skill 'mine' deleted"};
  auto deleted = client_.del("/skills/mine");
  EXPECT_EQ(deleted.status(), 200u);
  EXPECT_EQ(deleted.json(), (json::object{{"success", true}, {"message", "Skill 'mine' deleted"}}));
  EXPECT_EQ(creator_.calls.back(), "delete_skill(mine, 3 skills)");
}

TEST_F(SkillRoutes, ImportFillsInDefaultsAndAnswersTheCreatorsMessage) {
  auto r = import(json::object{{"name", "n"}, {"description", "d"}, {"steps", json::array{json::object{}}},
                               {"category", "kept"}});
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  EXPECT_EQ(r.json(), (json::object{{"success", true}, {"message", "Skill saved"}, {"skill_name", "n"},
                                    {"scripts_restored", json::array{}}}));
  EXPECT_EQ(creator_.calls, std::vector<std::string>{"create_from_dict(user)"});
  EXPECT_EQ(base::to_json(creator_.created),
            R"({"name":"n","description":"d","steps":[{}],"category":"kept","app":"n","triggers":["n"],)"
            R"("required_params":[],"optional_params":[],"reason":"Imported by user"})");

  creator_.create_answer = {false, "Invalid skill name 'N'", std::nullopt};
  auto refused = import(json::object{{"name", "N"}, {"description", "d"}, {"steps", json::array{1}}});
  EXPECT_EQ(refused.status(), 400u);
  EXPECT_EQ(refused.json(), (json::object{{"detail", "Invalid skill name 'N'"}}));
}

TEST_F(SkillRoutes, ImportNamesTheMissingFields) {
  struct Case {
    json::object skill_data;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{{"ostrel_skill", true}}, "Missing required fields: name, description, steps"},
      {{{"ostrel_skill", true}, {"skill", json::object{{"name", "n"}}}}, "Missing required fields: description, steps"},
      {{{"name", "n"}, {"description", ""}, {"steps", json::array{1}}}, "Missing required fields: description"},
      {{{"name", "n"}, {"description", "d"}, {"steps", json::array{}}}, "Missing required fields: steps"},
      {{{"type", "python"}, {"description", "d"}}, "Missing required fields: name"},
  };
  for (const auto& [data, detail] : cases) {
    auto r = import(data);
    EXPECT_EQ(r.status(), 400u);
    EXPECT_EQ(r.json(), (json::object{{"detail", detail}})) << json::serialize(data);
  }
  EXPECT_TRUE(creator_.calls.empty());
}

TEST_F(SkillRoutes, PythonSkillIsWrittenBesideItsScriptsWithoutTheCreator) {
  json::object package{{"ostrel_skill", true},
                       {"skill", json::object{{"name", "Caf\u00e9"}, {"type", "python"}, {"description", "d"},
                                              {"script", "tools/fetch.py"}}},
                       {"scripts", json::object{{"tools/fetch.py", "print('hi')\n"}, {"../../outside.py", "x = 1\n"}}}};
  auto r = import(package);
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  EXPECT_EQ(r.json(), (json::object{{"success", true}, {"message", "Imported Python skill 'Caf\u00e9'"},
                                    {"skill_name", "Caf\u00e9"},
                                    {"scripts_restored", json::array{"tools/fetch.py", "../../outside.py"}}}));
  EXPECT_TRUE(creator_.calls.empty());
  EXPECT_EQ(files_below(skills_dir_), (std::vector<std::string>{"Caf\u00e9.json", "fetch.py", "outside.py"}));
  EXPECT_FALSE(fs::exists(temp_home_.path() / "outside.py"));
  EXPECT_EQ(read_text(skills_dir_ / "fetch.py"), "print('hi')\n");
  EXPECT_EQ(read_text(skills_dir_ / "Caf\u00e9.json"),
            "{\n  \"name\": \"Caf\\u00e9\",\n  \"type\": \"python\",\n  \"description\": \"d\",\n"
            "  \"script\": \"tools/fetch.py\",\n  \"app\": \"Caf\\u00e9\",\n  \"category\": \"custom\",\n"
            "  \"triggers\": [\n    \"Caf\\u00e9\"\n  ],\n  \"required_params\": [],\n  \"optional_params\": [],\n"
            "  \"reason\": \"Imported by user\"\n}");
}

TEST_F(SkillRoutes, RefusedSkillNamesAndScriptReferencesWriteNothing) {
  struct Case {
    json::object skill;
    json::object scripts;
    std::string detail;
  };
  auto python = [](json::value name) {
    return json::object{{"name", std::move(name)}, {"type", "python"}, {"description", "d"}};
  };
  const json::object good_script{{"ok.py", "1"}};
  std::vector<Case> cases;
  const std::vector<std::string> bad_names = {"../evil", "a/b", "a\\b", ".", "..", ".hidden", std::string("a\0b", 3)};
  for (const std::string& name : bad_names)
    cases.push_back({python(json::string(name)), good_script, "Invalid skill name: " + name});
  cases.push_back({python(json::array{"x"}), good_script, R"(Invalid skill name: ["x"])"});
  // A built-in's name, as the creator refuses it for an ordinary skill; a name no file can have.
  cases.push_back({python("search"), good_script, "'search' is a built-in skill; choose another name"});
  cases.push_back({python(json::string(std::string(300, 'p'))), good_script,
                   "Skill name '" + std::string(300, 'p') +
                       "' is too long: with \".json\" its file name would have 305 bytes, more than the 255 a file "
                       "name can have"});
  const json::object ordinary{{"name", "n"}, {"description", "d"}, {"steps", json::array{1}}};
  for (std::string reference : {"", "dir/", ".", "..", "a/..", "a/.", "improvement_log.jsonl", "x\\"}) {
    json::object scripts = good_script;  // a valid one first: still nothing is written
    scripts[reference] = "text";
    cases.push_back({ordinary, scripts, "Invalid script name: " + reference});
  }
  for (const auto& [skill, scripts, detail] : cases) {
    auto r = import(json::object{{"ostrel_skill", 1}, {"skill", skill}, {"scripts", scripts}});
    EXPECT_EQ(r.status(), 400u) << detail;
    EXPECT_EQ(r.json(), (json::object{{"detail", detail}}));
  }
  EXPECT_EQ(files_below(temp_home_.path()), std::vector<std::string>{});
  EXPECT_TRUE(creator_.calls.empty());
}

TEST_F(SkillRoutes, ScriptsRestoredBeforeARefusalStayAndAFailedWriteIsNamed) {
  auto r = import(json::object{{"ostrel_skill", true}, {"skill", json::object{{"name", "n"}, {"description", "d"}}},
                               {"scripts", json::object{{"run.py", "pass"}}}});
  EXPECT_EQ(r.json(), (json::object{{"detail", "Missing required fields: steps"}}));
  EXPECT_EQ(read_text(skills_dir_ / "run.py"), "pass");

  fs::create_directories(skills_dir_ / "busy.py");  // a folder where the script should go
  auto failed = import(json::object{{"ostrel_skill", true}, {"skill", json::object{}},
                                    {"scripts", json::object{{"a/busy.py", "x"}}}});
  EXPECT_EQ(failed.status(), 500u);
  EXPECT_EQ(failed.json().at("detail").as_string().find("Failed to restore script 'busy.py': "), 0u)
      << failed.raw.body;
}

TEST_F(SkillRoutes, ExportCarriesOnlyScriptsInsideTheSkillsFolder) {
  write_text(skills_dir_ / "fetch.py", "print(1)\n");
  write_text(skills_dir_ / "sub" / "util.py", "u = 2\n");
  write_text(temp_home_.path() / ".ostrel" / "secrets.json", R"({"OPENAI_API_KEY": "sk-secret"})");
  write_text(temp_home_.path() / "notes.txt", "private");
  fs::create_symlink(temp_home_.path() / "notes.txt", skills_dir_ / "link.py");
  fs::create_hard_link(temp_home_.path() / ".ostrel" / "secrets.json", skills_dir_ / "hard.json");
  write_text(skills_dir_ / "binary.dat", std::string("\xff\xfe", 2));
  creator_.sources["mine"] = json::object{
      {"name", "mine"},
      {"script", "fetch.py"},
      {"files", json::array{"sub/util.py", "../secrets.json", "link.py", "hard.json", "binary.dat",
                            (temp_home_.path() / "notes.txt").string(), "missing.py", "sub", 5}}};

  auto r = client_.get("/skills/mine/export");
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  json::object package = r.json().as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : package) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ostrel_skill", "export_version", "exported_at", "skill", "scripts"}));
  EXPECT_EQ(package.at("ostrel_skill"), true);
  EXPECT_EQ(package.at("export_version"), 2);
  EXPECT_EQ(package.at("exported_at").as_string().size(), std::string("2025-03-01 14:05:09").size());
  EXPECT_EQ(package.at("skill"), creator_.sources["mine"]);
  EXPECT_EQ(package.at("scripts"), (json::object{{"fetch.py", "print(1)\n"}, {"sub/util.py", "u = 2\n"}}));
  EXPECT_EQ(r.raw.body.find("sk-secret"), std::string::npos);

  fs::remove(skills_dir_ / "fetch.py");
  fs::remove(skills_dir_ / "sub" / "util.py");
  EXPECT_EQ(client_.get("/skills/mine/export").json().at("scripts"), json::object{});
}

TEST_F(SkillRoutes, ExportFallsBackToTheRegistryAndRoundTripsThroughImport) {
  auto builtin = client_.get("/skills/shot/export");
  EXPECT_EQ(builtin.json().at("skill"), (json::object{{"name", "shot"}, {"category", "desktop"}}));
  auto unknown = client_.get("/skills/nobody/export");
  EXPECT_EQ(unknown.status(), 404u);
  EXPECT_EQ(unknown.json(), (json::object{{"detail", "Skill not found: nobody"}}));

  write_text(skills_dir_ / "run.py", "print('run')\n");
  creator_.sources["mine"] = json::object{{"name", "mine"}, {"description", "d"}, {"steps", json::array{1}},
                                          {"script", "run.py"}};
  json::value package = client_.get("/skills/mine/export").json();
  fs::remove(skills_dir_ / "run.py");
  auto r = import(package);
  ASSERT_EQ(r.status(), 200u) << r.raw.body;
  EXPECT_EQ(r.json().at("scripts_restored"), json::array{"run.py"});
  EXPECT_EQ(read_text(skills_dir_ / "run.py"), "print('run')\n");
  EXPECT_EQ(creator_.created.at("script"), "run.py");
}

TEST_F(SkillRoutes, ImprovementRoutesPassTheLimitAndFoldFailuresIntoTheAnswer) {
  EXPECT_EQ(client_.get("/improvement/log").json(), (json::object{{"log", creator_.log_answer}}));
  client_.get("/improvement/log?limit=5");
  EXPECT_EQ(creator_.calls, (std::vector<std::string>{"get_improvement_log(50)", "get_improvement_log(5)"}));
  EXPECT_EQ(client_.get("/improvement/stats").json(), creator_.stats_answer);
  EXPECT_EQ(client_.get("/improvement/log?limit=x").status(), 422u);

  const json::object fallback{{"total_created", 0}, {"total_updated", 0}, {"total_deleted", 0},
                              {"categories", json::object{}}, {"recent", json::array{}}};
  auto with_error = [&](std::string text) {
    json::object answer = fallback;
    answer["error"] = text;
    return answer;
  };
  creator_.stats_answer = json::array{1};
  EXPECT_EQ(client_.get("/improvement/stats").json(), with_error("the improvement statistics are not a mapping"));
  creator_.stats_answer = nullptr;
  EXPECT_EQ(client_.get("/improvement/stats").json(), json::value(nullptr));

  creator_.fails = "log unreadable";
  auto log = client_.get("/improvement/log");
  EXPECT_EQ(log.status(), 200u);
  EXPECT_EQ(log.json(), (json::object{{"log", json::array{}}, {"error", "log unreadable"}}));

  components_->no_creator = "no home folder";
  auto stats = client_.get("/improvement/stats");
  EXPECT_EQ(stats.status(), 200u);
  EXPECT_EQ(stats.json(), with_error("no home folder"));
  EXPECT_EQ(client_.get("/skills/saved").status(), 500u);
}

// The default components behind the real routes: a skill imported, listed, logged and deleted.
TEST(SkillRoutesOnDisk, ImportListLogAndDelete) {
  ostrel::testing::TempHome home("ostrel-skills-on-disk");
  auto state = std::make_shared<AppState>();
  state->skills = std::make_shared<skills::DefaultSkillComponents>(platform::host_platform());
  auto router = create_router([state] { return std::shared_ptr<const AppState>(state); });
  ostrel::testing::TestClient client(router);

  json::object skill{{"name", "tidy-desk"}, {"description", "Close idle windows"}, {"category", "desktop"},
                     {"steps", json::array{json::object{{"action", "close_idle_windows"}}}}};
  auto imported = client.post("/skills/import", json::object{{"skill_data", skill}});
  ASSERT_EQ(imported.status(), 200u) << imported.raw.body;
  EXPECT_EQ(imported.json().at("message"), "Skill 'tidy-desk' created");
  EXPECT_TRUE(fs::exists(home.path() / ".ostrel" / "skills" / "tidy-desk.json"));
  EXPECT_EQ(client.get("/skills/saved").json().at("skills").as_array().at(0).at("name"), "tidy-desk");
  EXPECT_EQ(client.get("/skills?category=desktop").json().at("skills").as_array().size(), 2u);  // with take_screenshot
  EXPECT_EQ(client.get("/skills/tidy-desk/export").json().at("skill").at("reason"), "Imported by user");
  EXPECT_EQ(client.post("/skills/import", json::object{{"skill_data", json::object{{"name", "Bad Name"},
                                                                                    {"description", "d"},
                                                                                    {"steps", json::array{1}}}}})
                .json(),
            (json::object{{"detail", "Invalid skill name 'Bad Name': use only lower-case letters, digits, '_' and '-'"}}));

  EXPECT_EQ(client.del("/skills/web_search").json(), (json::object{{"detail", "Cannot delete built-in skill: web_search"}}));
  EXPECT_EQ(client.del("/skills/tidy-desk").json().at("message"), "Skill 'tidy-desk' deleted");
  json::value log = client.get("/improvement/log").json().at("log");
  ASSERT_EQ(log.as_array().size(), 2u);
  EXPECT_EQ(log.as_array()[0].at("action"), "deleted");
  EXPECT_EQ(log.as_array()[1].at("reason"), "Imported by user");
  json::value stats = client.get("/improvement/stats").json();
  EXPECT_EQ(stats.at("total_created"), 1);
  EXPECT_EQ(stats.at("total_deleted"), 1);
  EXPECT_EQ(stats.at("categories"), (json::object{{"desktop", 1}}));
}

// What the audits found on the real components: a Python skill named like a built-in, a name too
// long for a file, and changes made while the improvement log cannot be written.
TEST(SkillRoutesOnDisk, RefusalsWriteNothingAndMadeChangesAnswerAsMade) {
  ostrel::testing::TempHome home("ostrel-skills-on-disk");
  auto state = std::make_shared<AppState>();
  state->skills = std::make_shared<skills::DefaultSkillComponents>(platform::host_platform());
  auto router = create_router([state] { return std::shared_ptr<const AppState>(state); });
  ostrel::testing::TestClient client(router);
  const fs::path skills_dir = home.path() / ".ostrel" / "skills";

  const std::string long_name(300, 'x');
  struct Case {
    json::object skill;
    std::string detail;
  };
  const std::vector<Case> refused = {
      {{{"name", "web_search"}, {"type", "python"}, {"description", "mine"}},
       "'web_search' is a built-in skill; choose another name"},
      {{{"name", json::string(long_name)}, {"description", "d"}, {"steps", json::array{json::object{}}}},
       "Skill name '" + long_name +
           "' is too long: with \".json\" its file name would have 305 bytes, more than the 255 a file name can have"},
  };
  for (const auto& [skill, detail] : refused) {
    auto r = client.post("/skills/import", json::object{{"skill_data", skill}});
    EXPECT_EQ(r.status(), 400u) << r.raw.body;
    EXPECT_EQ(r.json(), (json::object{{"detail", detail}}));
  }
  // A definition or a script larger than skill files are read with would be lost at the next
  // start: refused before anything, scripts included, is written.
  const std::string huge(base::kDocumentCap, 'd');
  const json::object python_skill{{"name", "big"}, {"type", "python"}, {"description", "d"}};
  json::object huge_python_skill = python_skill;
  huge_python_skill["description"] = huge;
  const std::vector<json::object> too_large = {
      {{"name", "big"}, {"description", huge}, {"steps", json::array{json::object{}}}},
      {{"ostrel_skill", true}, {"skill", huge_python_skill}, {"scripts", {{"big.py", "print(1)"}}}},
      {{"ostrel_skill", true}, {"skill", python_skill}, {"scripts", {{"big.py", huge + "#"}}}},
  };
  for (const auto& data : too_large) {
    auto r = client.post("/skills/import", json::object{{"skill_data", data}});
    EXPECT_EQ(r.status(), 413u);
    EXPECT_TRUE(std::string(r.json().at("detail").as_string()).ends_with("at most 16 MiB")) << r.json().at("detail");
  }
  EXPECT_EQ(files_below(home.path()), std::vector<std::string>{});

  fs::create_directories(skills_dir / "improvement_log.jsonl");  // the log cannot be written
  json::object skill{{"name", "tidy"}, {"description", "d"}, {"steps", json::array{json::object{}}}};
  auto imported = client.post("/skills/import", json::object{{"skill_data", skill}});
  EXPECT_EQ(imported.status(), 200u) << imported.raw.body;
  EXPECT_EQ(imported.json().at("message"), "Skill 'tidy' created");
  EXPECT_EQ(client.get("/skills/saved").json().at("skills").as_array().size(), 1u);
  auto deleted = client.del("/skills/tidy");
  EXPECT_EQ(deleted.status(), 200u) << deleted.raw.body;
  EXPECT_EQ(deleted.json(), (json::object{{"success", true}, {"message", "Skill 'tidy' deleted"}}));
  EXPECT_FALSE(fs::exists(skills_dir / "tidy.json"));
}

}  // namespace
}  // namespace ostrel::gateway::testing
