#pragma once
// Recording fakes of the skill components for the skill route tests: a registry of three known
// skills, a creator whose calls are written to a log as text and whose answers are canned, and
// a skills folder in a temporary home.
#include "components/skills/skill_components.hpp"
#include "gateway/app_state.hpp"
#include "gateway/router.hpp"
#include "base/json_text.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::gateway::testing {

namespace json = boost::json;

// One line of the improvement log, as the creator records it.
constexpr const char* kImprovementEntry =
    R"({"timestamp":"2026-01-01T10:00:00Z","action":"created","skill_name":"saved_one","category":"browser",)"
    R"("by":"user","reason":"Imported by user"})";

// The saved skill's summary, as the creator lists it.
inline json::object saved_one_summary() {
  return skills::Skill(json::object{{"name", "saved_one"}, {"category", "browser"}}).summary();
}

struct FakeSkillCreator : skills::SkillCreator {
  std::vector<std::string> calls;
  std::map<std::string, json::object> sources;  // what get_skill_source knows
  skills::CreateOutcome create_answer{true, "Skill saved", std::nullopt};
  skills::DeleteOutcome delete_answer{false, "Cannot delete built-in skill"};
  json::array log_answer{json::parse(kImprovementEntry)};
  json::value stats_answer = json::parse(std::string(R"({"total_created":1,"total_updated":0,"total_deleted":0,)") +
                                         R"("categories":{"browser":1},"recent":[)" + kImprovementEntry + "]}");
  std::optional<std::string> fails;  // the text every call throws, when set
  json::object created;              // the last definition handed to create_from_dict

  void called(std::string call) {
    calls.push_back(std::move(call));
    if (fails) throw std::runtime_error(*fails);
  }
  int load_into_registry(skills::SkillRegistry& registry) override {
    called("load_into_registry");
    registry.add(skills::Skill(json::object{{"name", "saved_one"}, {"category", "browser"}}));
    return 1;
  }
  json::array list_saved_skills() override {
    called("list_saved_skills");
    return json::array{saved_one_summary()};
  }
  std::optional<json::object> get_skill_source(const std::string& name) override {
    called("get_skill_source(" + name + ")");
    auto known = sources.find(name);
    return known == sources.end() ? std::nullopt : std::optional(known->second);
  }
  skills::CreateOutcome create_from_dict(const json::object& definition, skills::SkillRegistry&,
                                         const std::string& by) override {
    called("create_from_dict(" + by + ")");
    created = definition;
    return create_answer;
  }
  skills::DeleteOutcome delete_skill(const std::string& name, skills::SkillRegistry& registry,
                                     const std::string&) override {
    called("delete_skill(" + name + ", " + std::to_string(registry.skills().size()) + " skills)");
    return delete_answer;
  }
  json::array get_improvement_log(std::int64_t limit) override {
    called("get_improvement_log(" + std::to_string(limit) + ")");
    return log_answer;
  }
  json::value get_improvement_stats() override {
    called("get_improvement_stats");
    return stats_answer;
  }
};

struct FakeSkillComponents : skills::SkillComponents {
  std::filesystem::path dir;
  std::shared_ptr<FakeSkillCreator> creator = std::make_shared<FakeSkillCreator>();
  std::optional<std::string> no_creator;  // get_skill_creator throws this text, when set

  std::filesystem::path skills_dir() const override { return dir; }
  skills::SkillRegistry create_default_registry() const override {
    skills::SkillRegistry registry;
    registry.add(skills::Skill(json::object{{"name", "search"}, {"category", "browser"}, {"steps", json::array{1}}}, true));
    registry.add(skills::Skill(json::object{{"name", "shot"}, {"category", "desktop"}}, true));
    registry.add(skills::Skill(json::object{{"name", "open"}, {"category", "browser"}}, true));
    return registry;
  }
  std::shared_ptr<skills::SkillCreator> get_skill_creator() const override {
    if (no_creator) throw std::runtime_error(*no_creator);
    return creator;
  }
};

class SkillRoutes : public ::testing::Test {
 protected:
  ostrel::testing::TempHome temp_home_{"ostrel-skill-routes"};
  const std::filesystem::path skills_dir_ = temp_home_.path() / ".ostrel" / "skills";
  std::shared_ptr<FakeSkillComponents> components_ = [this] {
    auto c = std::make_shared<FakeSkillComponents>();
    c->dir = skills_dir_;
    return c;
  }();
  FakeSkillCreator& creator_ = *components_->creator;
  std::shared_ptr<AppState> state_ = [this] {
    auto s = std::make_shared<AppState>();
    s->skills = components_;
    return s;
  }();
  http::Router router_ = create_router([state = state_] { return state; });
  ostrel::testing::TestClient client_{router_};

  ostrel::testing::TestResponse import(const json::value& skill_data) {
    return client_.post("/skills/import", json::object{{"skill_data", skill_data}});
  }
};

}  // namespace ostrel::gateway::testing
