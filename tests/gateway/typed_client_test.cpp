// The UI's client is generated from the served API document: it must come out typed, with
// every answer a named record, and type-check.
#include "gateway/router.hpp"
#include "http/openapi.hpp"
#include "base/worker_pool.hpp"
#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::gateway {
namespace {

TEST(TypedClient, GeneratedTypeScriptClientTypeChecks) {
  auto state = std::make_shared<AppState>();
  base::WorkerPool pool{1};
  // Only the API router's routes go into the served document; the app router just adds the
  // /openapi.json route that is built from it.
  const http::Router api = create_api_router([state] { return state; }, pool);
  http::Router app;
  app.add(http::openapi_route(api, "Ostrel gateway", "test"));
  auto served = testing::TestClient(app).get("/openapi.json");
  ASSERT_EQ(served.status(), 200u);

  // When OSTREL_BUILD_DIR is unset, the document and the generated client go to a typed-client
  // folder under the system temp folder.
  const char* build_dir = std::getenv("OSTREL_BUILD_DIR");
  const std::filesystem::path work =
      std::filesystem::path(build_dir ? build_dir : std::filesystem::temp_directory_path().string()) / "typed-client";
  std::filesystem::create_directories(work);
  std::ofstream(work / "openapi.json") << served.raw.body;

  const std::string command = std::string(OSTREL_SOURCE_DIR) + "/scripts/check-typed-client.sh " +
                              (work / "openapi.json").string() + " " + work.string();
  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode; a shell killed by a
  // signal fails the first assertion.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  // Exit code 77 means the script could not get its tools, so the test is skipped instead of
  // failed.
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "NOT CHECKED: npm could not provide openapi-typescript and typescript; the reason is printed above";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the generated client does not type-check; tsc's report is printed above";
}

}  // namespace
}  // namespace ostrel::gateway
