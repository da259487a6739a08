// The update check against a stand-in package index and release server.
#include "update/check.hpp"
#include "update/update_fixture.hpp"
#include "gateway/answer_schemas/answers.hpp"
#include "support/schema_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace ostrel::update {
namespace {

using namespace testing_support;
using ostrel::testing::StandInServer;

struct Services {
  unsigned index_status = 200;
  std::string index_body;
  unsigned release_status = 200;
  std::string release_body = R"({"name": "Ostrel 1.4.9", "body": "Notes", "html_url": "https://example.test/r", "published_at": "2026-01-02T03:04:05Z"})";
  std::string location;  // sent with every answer when set
};

class UpdateCheck : public ::testing::Test {
 protected:
  json::object check(const std::string& installed, const Services& services,
                     std::optional<std::string> dismissed = std::string(), const std::string& userinfo = "") {
    server_ = std::make_unique<StandInServer>([services](const StandInServer::Request& r) {
      auto answer = r.target() == "/pypi/ostrel-ai/json" ? StandInServer::json(services.index_status, services.index_body)
                                                         : StandInServer::json(services.release_status, services.release_body);
      if (!services.location.empty()) answer.set("Location", services.location);
      return answer;
    });
    Installation installation;
    installation.version = installed;
    installation.pypi_url = server_->url();
    if (!userinfo.empty()) installation.pypi_url.insert(std::string("http://").size(), userinfo + "@");
    installation.github_api_url = server_->url();
    Updater updater(installation, pool_, std::make_shared<ostrel::testing::FakePlatform>(), [](auto) {},
                    pure_python_interpreter());
    json::object answer = run_on_loop(check_for_update(updater, std::move(dismissed)));
    // The answer the route passes on unchanged must fit what the API document publishes for it.
    const json::value no_components = json::object{};
    for (const auto& error : ostrel::testing::SchemaCheck(no_components).errors(answer, gateway::answers::update_check()))
      ADD_FAILURE() << "the update check answer does not fit its published schema: " << error << "\n  " << json::serialize(answer);
    return answer;
  }
  std::vector<std::string> release_requests() const {
    std::vector<std::string> targets;
    for (const auto& r : server_->requests())
      if (r.target() != "/pypi/ostrel-ai/json") targets.push_back(std::string(r.target()) + " " + std::string(r["Accept"]));
    return targets;
  }

  base::WorkerPool pool_{1};
  std::unique_ptr<StandInServer> server_;
};

TEST_F(UpdateCheck, OffersTheNewestReleaseWithAWheelForThisInterpreter) {
  Services services;
  services.index_body = index_document("1.5.0", {{"1.4.9", {pure_wheel("1.4.9")}}, {"1.5.0", {sdist("1.5.0")}}});
  auto answer = check("1.4.0", services);
  EXPECT_EQ(json::serialize(answer),
            json::serialize(json::object{{"update_available", true},
                                         {"dismissed", false},
                                         {"current_version", "1.4.0"},
                                         {"latest_version", "1.4.9"},
                                         {"release_name", "Ostrel 1.4.9"},
                                         {"release_notes", "Notes"},
                                         {"release_url", "https://example.test/r"},
                                         {"published_at", "2026-01-02T03:04:05Z"}}));
  EXPECT_EQ(release_requests(), std::vector<std::string>{"/repos/Quillmark/ostrel/releases/tags/v1.4.9 application/vnd.github+json"});
}

TEST_F(UpdateCheck, ReleaseFieldsAndTheProjectPageFallback) {
  Services services;
  services.index_body = index_document("1.5.0", {{"1.5.0", {sdist("1.5.0")}}});
  services.release_body = R"({"name": "n", "body": null})";
  auto answer = check("1.4.0", services);
  EXPECT_EQ(answer.at("latest_version"), "1.5.0") << "no release has a usable wheel: the published one";
  EXPECT_TRUE(answer.at("release_notes").is_null());
  EXPECT_EQ(answer.at("published_at"), "");
  EXPECT_EQ(answer.at("release_url"), json::value(server_->url() + "/project/ostrel-ai/1.5.0/"));

  // A member that is not a text (nor null) is taken as missing, so the answer keeps its shape.
  services.release_body = R"({"name": 7, "body": ["x"], "html_url": {"a": 1}, "published_at": true})";
  answer = check("1.4.0", services);
  EXPECT_EQ(answer.at("release_name"), "");
  EXPECT_EQ(answer.at("release_notes"), "");
  EXPECT_EQ(answer.at("published_at"), "");
  EXPECT_EQ(answer.at("release_url"), json::value(server_->url() + "/project/ostrel-ai/1.5.0/"));

  services.release_status = 404;
  answer = check("1.4.0", services);
  EXPECT_EQ(answer.at("release_name"), "");
  EXPECT_EQ(answer.at("release_url"), json::value(server_->url() + "/project/ostrel-ai/1.5.0/"));
}

TEST_F(UpdateCheck, UpToDateAsksNoReleaseRecord) {
  Services services;
  services.index_body = index_document("1.4.9", {{"1.4.9", {pure_wheel("1.4.9")}}});
  auto answer = check("1.4.9", services);
  EXPECT_EQ(answer.at("update_available"), false);
  EXPECT_EQ(answer.at("release_name"), "");
  EXPECT_EQ(answer.at("release_url"), json::value(server_->url() + "/project/ostrel-ai/1.4.9/"));
  EXPECT_TRUE(release_requests().empty());
}

TEST_F(UpdateCheck, DismissedOnlyWhileTheLatestIsTheDismissedOne) {
  Services services;
  services.index_body = index_document("1.5.0", {{"1.5.0", {pure_wheel("1.5.0")}}});
  EXPECT_EQ(check("1.4.0", services, "1.5.0").at("dismissed"), true);
  EXPECT_EQ(check("1.4.0", services, "1.4.5").at("dismissed"), false);
  EXPECT_EQ(check("1.4.0", services, std::nullopt).at("dismissed"), false);
}

TEST_F(UpdateCheck, UnpublishedAndFailureShapes) {
  Services services;
  services.index_status = 404;
  EXPECT_EQ(json::serialize(check("1.4.0", services)),
            R"({"update_available":false,"current_version":"1.4.0","latest_version":"1.4.0"})");

  for (auto [status, body] : {std::pair<unsigned, std::string>{503, "{}"}, {200, "not json"}, {200, R"({"info": null})"},
                              {200, R"({"info": {"version": null}, "releases": {}})"}}) {
    services.index_status = status;
    services.index_body = body;
    auto answer = check("1.4.0", services);
    ASSERT_TRUE(answer.contains("error")) << status << " " << body;
    EXPECT_EQ(answer.at("update_available"), false);
    EXPECT_EQ(answer.at("latest_version"), "1.4.0");
    EXPECT_EQ(answer.size(), 4u);
  }
}

TEST_F(UpdateCheck, RedirectsAreNotFollowed) {
  // Where the redirects point: an index offering 1.5.0 and its release record.
  StandInServer elsewhere([](const StandInServer::Request& r) {
    if (r.target() == "/pypi/ostrel-ai/json")
      return StandInServer::json(200, index_document("1.5.0", {{"1.5.0", {pure_wheel("1.5.0")}}}));
    return StandInServer::json(200, R"({"name": "moved", "body": "moved", "html_url": "https://moved.test/"})");
  });
  Services services;
  services.location = elsewhere.url() + "/pypi/ostrel-ai/json";
  for (unsigned status : {301u, 302u, 307u}) {
    services.index_status = status;
    auto answer = check("1.4.0", services);
    EXPECT_EQ(json::serialize(answer),
              json::serialize(json::object{{"update_available", false},
                                           {"current_version", "1.4.0"},
                                           {"latest_version", "1.4.0"},
                                           {"error", "The package index answered HTTP status " + std::to_string(status)}}));
  }

  // The release record: exactly 200 or nothing.
  services.index_status = 200;
  services.index_body = index_document("1.5.0", {{"1.5.0", {pure_wheel("1.5.0")}}});
  services.location = elsewhere.url() + "/repos/Quillmark/ostrel/releases/tags/v1.5.0";
  services.release_status = 301;
  auto answer = check("1.4.0", services);
  EXPECT_EQ(answer.at("update_available"), true);
  EXPECT_EQ(answer.at("release_name"), "");
  EXPECT_EQ(answer.at("release_url"), json::value(server_->url() + "/project/ostrel-ai/1.5.0/"));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(UpdateCheck, APasswordInTheIndexAddressIsUsedButNeverShown) {
  Services services;
  services.index_body = index_document("1.5.0", {{"1.5.0", {pure_wheel("1.5.0")}}});
  services.release_body = R"({"name": "n"})";  // no html_url: the project page stands in
  auto answer = check("1.4.0", services, std::string(), "mirror:s3cret");
  EXPECT_EQ(answer.at("release_url"),
            json::value("http://mirror:***@" + server_->url().substr(std::string("http://").size()) +
                        "/project/ostrel-ai/1.5.0/"));
  EXPECT_EQ(json::serialize(answer).find("s3cret"), std::string::npos);
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["Authorization"], "Basic bWlycm9yOnMzY3JldA==") << "the credential still goes to the index";
}

}  // namespace
}  // namespace ostrel::update
