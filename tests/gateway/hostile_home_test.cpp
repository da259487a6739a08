// A home folder where pipes, folders and links to devices stand in place of the gateway's files:
// the default services start without waiting on any of them, and /status and the routes that
// read those files answer at once, each with that file's "cannot be read" answer.
#include "gateway/default_state.hpp"
#include "gateway/router.hpp"
#include "support/temp_home.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gateway {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void pipe_at(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

void zero_link_at(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::create_symlink("/dev/zero", file);
}

// Runs `round` on a thread of its own that owns everything it touches, so a read that waits
// fails the test (naming the step it waits in) instead of hanging it.
void run_promptly(std::function<void(std::atomic<const char*>& step)> round) {
  auto step = std::make_shared<std::atomic<const char*>>("start");
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([round = std::move(round), step, done] {
    round(*step);
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    FAIL() << "still waiting in: " << step->load();
}

TEST(HostileHome, PipesAndDevicesInPlaceOfFilesNeverHoldTheGateway) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> key_files = {
      {"a pipe", [](const fs::path& f) { pipe_at(f); }},
      {"a folder", [](const fs::path& f) { fs::create_directories(f); }},
      {"a link to /dev/zero", [](const fs::path& f) { zero_link_at(f); }},
  };
  for (const auto& [kind, make_key_file] : key_files) {
    SCOPED_TRACE("secrets.json is " + kind);
    run_promptly([&, make = make_key_file](std::atomic<const char*>& step) {
      ostrel::testing::TempHome home("ostrel-hostile");
      const fs::path state_dir = home.path() / ".ostrel";
      make(state_dir / "secrets.json");
      pipe_at(state_dir / "config.json");
      pipe_at(state_dir / "skills" / "improvement_log.jsonl");
      pipe_at(state_dir / "skills" / "piped.json");
      zero_link_at(state_dir / "skills" / "endless.json");
      write(state_dir / "custom_tools" / "piped" / "tool.py", "def main(args):\n    return {}\n");
      pipe_at(state_dir / "custom_tools" / "piped" / "metadata.json");
      write(state_dir / "custom_tools" / "endless" / "tool.py", "def main(args):\n    return {}\n");
      zero_link_at(state_dir / "custom_tools" / "endless" / "metadata.json");
      pipe_at(state_dir / "connectors" / "telegram.json");
      pipe_at(state_dir / "customization" / "ui-config.json");

      step = "building the services";
      boost::asio::io_context loop;
      base::WorkerPool pool{1};
      std::shared_ptr<const AppState> state = build_default_state({.loop = loop.get_executor(), .blocking = pool});
      const http::Router api = create_api_router([state] { return state; }, pool);
      ostrel::testing::TestClient client(api);

      step = "GET /api/status";
      auto status = client.get("/api/status");
      ASSERT_EQ(status.status(), 200u) << status.raw.body;
      EXPECT_EQ(status.json().at("key_configured"), false);
      step = "GET /api/keys/status";
      auto keys = client.get("/api/keys/status");
      ASSERT_EQ(keys.status(), 200u) << keys.raw.body;
      EXPECT_EQ(keys.json().at("current_provider_configured"), false);
      step = "POST /api/keys";
      // Nothing is written through or over what stands there; the refusal is an error, at once.
      EXPECT_EQ(client.post("/api/keys", {{"provider", "openai"}, {"key", "sk-1"}}).status(), 500u);
      step = "GET /api/models";
      auto models = client.get("/api/models");
      ASSERT_EQ(models.status(), 200u) << models.raw.body;
      const json::value listed = models.json();
      for (const auto& model : listed.at("models").as_array()) EXPECT_EQ(model.at("available"), false);

      step = "GET /api/improvement/log";
      auto log = client.get("/api/improvement/log").json();
      EXPECT_EQ(log.at("log"), json::array{});
      EXPECT_NE(log.at("error").as_string().find("not a regular file"), json::string::npos) << log;
      step = "GET /api/improvement/stats";
      EXPECT_EQ(client.get("/api/improvement/stats").json().at("total_created"), 0);

      // Recording in the log is refused at once, never a wait for a reader of the pipe.
      step = "POST /api/skills/import";
      client.post("/api/skills/import",
                  {{"skill_data", {{"name", "hello"}, {"description", "d"}, {"steps", json::array{json::object{{"action", "x"}}}}}}});
      step = "DELETE /api/skills/hello";
      client.del("/api/skills/hello");

      step = "GET /api/custom-tools";
      auto tools = client.get("/api/custom-tools");
      ASSERT_EQ(tools.status(), 200u) << tools.raw.body;
      const json::value tool_list = tools.json();
      for (const auto& tool : tool_list.at("tools").as_array()) {
        EXPECT_EQ(tool.at("description"), "") << tool;  // metadata that cannot be read is no metadata
        EXPECT_FALSE(tool.as_object().contains("created_by")) << tool;
        EXPECT_EQ(tool.at("code_lines"), 2) << tool;
      }
      EXPECT_EQ(tool_list.at("count"), 2);
      step = "GET /api/skills/saved";
      EXPECT_EQ(client.get("/api/skills/saved").json().at("skills"), json::array{});
      step = "GET /api/connectors";
      EXPECT_EQ(client.get("/api/connectors").status(), 200u);
      step = "GET /api/customization/ui-config.json";
      EXPECT_EQ(client.get("/api/customization/ui-config.json").status(), 500u);  // a read error, at once
      step = "GET /api/config";
      EXPECT_EQ(client.get("/api/config").status(), 200u);
      step = "done";
    });
  }
}

// Saves cut short by kill -9 leave their temporary files, which may hold keys deleted since: the
// next start removes them from every folder the stores write in, and nothing else.
TEST(StartUp, RemovesTheTemporaryFilesOfSavesCutShort) {
  ostrel::testing::TempHome home("ostrel-leftovers");
  const fs::path state_dir = home.path() / ".ostrel";
  const std::vector<fs::path> leftovers = {
      state_dir / ".secrets.json.tmp-a1B2c3",
      state_dir / ".config.json.tmp-ZZZZZZ",
      state_dir / ".gateway-token.tmp-x9y8z7",
      state_dir / "connectors" / ".discord.json.tmp-000000",
      state_dir / "connectors" / "custom" / ".weather.json.tmp-abcdef",
      state_dir / "skills" / ".tidy.json.tmp-qwerty",
      state_dir / "custom_tools" / "dice" / ".tool.py.tmp-QWERTY",
  };
  const std::vector<fs::path> kept = {
      state_dir / "secrets.json.bad-20250301T140509Z",
      state_dir / ".secrets.json.tmp-a1B2",
      state_dir / "workspace" / ".notes.txt.tmp-abcdef",  // not a folder the stores write in
  };
  for (const auto& file : leftovers) write(file, R"({"openai": "sk-deleted"})");
  for (const auto& file : kept) write(file, "{}");

  boost::asio::io_context loop;
  base::WorkerPool pool{1};
  std::shared_ptr<const AppState> state = build_default_state({.loop = loop.get_executor(), .blocking = pool});
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace ostrel::gateway
