// A stored provider key appears in no answer of any GET route of the whole API, nor in the API
// document, nor in any log line, with the gateway's own default services behind the routes.
#include "components/secrets/file_secrets_store.hpp"
#include "gateway/default_state.hpp"
#include "gateway/router.hpp"
#include "gateway/routes/log.hpp"
#include "http/openapi.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// The targets to ask of a GET route: its parameters filled with names of the key file and of a
// copy of it, where a route takes a path.
std::vector<std::string> targets_of(const http::Route& route, const std::vector<fs::path>& key_files,
                                    const fs::path& home) {
  std::vector<std::string> targets;
  if (route.path == "/api/files") {
    for (const auto& file : key_files) targets.push_back("/api/files?path=" + file.string());
    return targets;
  }
  if (route.path.find(":path}") != std::string::npos) {
    for (const auto& file : key_files)
      targets.push_back(std::regex_replace(route.path, std::regex(R"(\{[a-z_]+:path\})"),
                                           fs::relative(file, home).string()));
    return targets;
  }
  targets.push_back(std::regex_replace(route.path, std::regex(R"(\{[a-z_]+\})"), "1"));
  return targets;
}

// What the client would receive: the text body, or the file the server would stream.
std::string answered_text(const http::Response& r) {
  if (!r.file) return r.body;
  std::ifstream in(*r.file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SecretLeak, AStoredKeyIsInNoAnswerDocumentOrLogLine) {
  ostrel::testing::TempHome home("ostrel-leak");
  const std::string key = "sk-ant-LEAKCHECK-0123456789";
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  spdlog::default_logger()->sinks().push_back(sink);
  routes::routes_log()->sinks().push_back(sink);

  boost::asio::io_context loop;
  base::WorkerPool pool{1};
  std::shared_ptr<const AppState> state = build_default_state({.loop = loop.get_executor(), .blocking = pool});
  const http::Router api = create_api_router([state] { return state; }, pool);
  http::Router app;
  app.include(api);
  app.add(http::openapi_route(api, "Ostrel gateway", "test"));
  ostrel::testing::TestClient client(app);

  // The workspace is the home folder itself, so its routes walk where the key file lives.
  ASSERT_EQ(client.patch("/api/config", {{"patch", {{"cloud_sync", {{"workspace_dir", home.path().string()}}}}}}).status(), 200u);
  ASSERT_EQ(client.post("/api/keys", {{"provider", "anthropic"}, {"key", "  " + key + "\n"}}).status(), 200u);
  ASSERT_EQ(client.post("/api/keys", {{"provider", "custom-llm"}, {"key", key}}).status(), 200u);
  ASSERT_EQ(client.patch("/api/config", {{"patch", {{"model", {{"provider", "anthropic"}}}}}}).status(), 200u);
  const fs::path key_file = secrets::FileSecretsStore::default_path();
  const fs::path kept_aside = key_file.string() + ".bad-20240101T000000Z";
  fs::copy_file(key_file, kept_aside);

  std::size_t asked = 0;
  for (const auto& route : app.routes()) {
    if (route.method != http::Verb::get) continue;
    for (const auto& target : targets_of(route, {key_file, kept_aside}, home.path())) {
      auto r = client.get(target);
      ++asked;
      EXPECT_EQ(answered_text(r.raw).find(key), std::string::npos) << target << " answered the key";
      for (const auto& [name, value] : r.raw.headers) EXPECT_EQ(value.find(key), std::string::npos) << target;
    }
  }
  EXPECT_GT(asked, 10u);
  // What the routes did see: the key is stored and counts for the model.
  const auto status = client.get("/api/keys/status").json();
  EXPECT_EQ(status.at("providers").at("custom-llm"), true);
  EXPECT_EQ(status.at("current_provider_configured"), true);
  EXPECT_EQ(client.get("/api/status").json().at("key_configured"), true);

  std::erase(spdlog::default_logger()->sinks(), sink);
  std::erase(routes::routes_log()->sinks(), sink);
  EXPECT_EQ(logged.str().find(key), std::string::npos) << logged.str();
}

}  // namespace
}  // namespace ostrel::gateway
