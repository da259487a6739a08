/*
 * Tests docs_routes. /docs explains how to fetch the Swagger UI assets until they are in the asset
 * folder, then loads them. The asset route answers only with files inside that folder. /auth
 * accepts only the exact token and answers a page that stores it in sessionStorage. / redirects to
 * /docs. Each test builds the router from a fresh mkdtemp folder and sends requests through
 * TestClient.
 */
#include "http/docs_page.hpp"

#include "support/test_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ostrel::http {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits; this is the token the routes are built with and expect.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kNotAuthenticated =
    "Not authenticated: send the access token from ~/.ostrel/gateway-token as the header \"Authorization: Bearer <token>\"";

class DocsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-docs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    assets_ = root_ / "swagger-ui";
    // The routes are added before any assets exist, so /docs must check the folder on each
    // request.
    for (auto& r : docs_routes({assets_, kToken})) router_.add(std::move(r));
  }
  void TearDown() override { fs::remove_all(root_); }
  void install_assets() {
    fs::create_directories(assets_);
    std::ofstream(assets_ / "swagger-ui-bundle.js") << "window.SwaggerUIBundle = function () {};\n";
    std::ofstream(assets_ / "swagger-ui.css") << "body {}\n";
    // secret.txt lies outside the asset folder and is the target of link.css. The asset route must
    // refuse it, the dot file and the link alike.
    std::ofstream(root_ / "secret.txt") << "not for the web\n";
    std::ofstream(assets_ / ".hidden") << "hidden\n";
    fs::create_symlink(root_ / "secret.txt", assets_ / "link.css");
  }

  fs::path root_, assets_;
  Router router_;
  testing::TestClient client_{router_};
};

TEST_F(DocsPageTest, PageExplainsMissingAssetsThenUsesThem) {
  auto bare = client_.get("/docs");
  EXPECT_EQ(bare.status(), 200u);
  EXPECT_EQ(bare.raw.content_type, "text/html; charset=utf-8");
  EXPECT_NE(bare.raw.body.find("scripts/fetch-docs-assets.sh"), std::string::npos);
  EXPECT_NE(bare.raw.body.find("/openapi.json"), std::string::npos);

  install_assets();
  auto page = client_.get("/docs");
  EXPECT_NE(page.raw.body.find("SwaggerUIBundle({url: \"/openapi.json\""), std::string::npos);
  EXPECT_NE(page.raw.body.find("/docs/assets/swagger-ui-bundle.js"), std::string::npos);

  auto css = client_.get("/docs/assets/swagger-ui.css");
  EXPECT_EQ(css.status(), 200u);
  EXPECT_EQ(css.raw.content_type, "text/css; charset=utf-8");
  // A served asset carries its canonical path as a file rather than a body.
  ASSERT_TRUE(css.raw.file);
  EXPECT_EQ(*css.raw.file, fs::canonical(assets_ / "swagger-ui.css"));
}

TEST_F(DocsPageTest, ServesNothingOutsideTheAssetFolder) {
  install_assets();
  // Encoded "../" in either case, a dot file, a link leading out, a missing file, the parent and
  // an empty name must each give 404 with no file attached.
  for (std::string target : {"/docs/assets/..%2Fsecret.txt", "/docs/assets/%2E%2E%2Fsecret.txt", "/docs/assets/.hidden",
                             "/docs/assets/link.css", "/docs/assets/missing.js", "/docs/assets/..", "/docs/assets/"}) {
    auto r = client_.get(target);
    EXPECT_EQ(r.status(), 404u) << target;
    EXPECT_FALSE(r.raw.file) << target;
  }
}

// The old login link answers a page that keeps the token in the tab; no cookie ever carries it,
// and the answer itself never repeats the token.
TEST_F(DocsPageTest, AuthKeepsTheTokenInTheTabNeverInACookie) {
  auto ok = client_.get("/auth?token=" + kToken);
  EXPECT_EQ(ok.status(), 200u);
  EXPECT_EQ(ok.raw.content_type, "text/html; charset=utf-8");
  EXPECT_NE(ok.raw.body.find("sessionStorage.setItem(\"ostrel_token\""), std::string::npos);
  EXPECT_EQ(ok.raw.body.find(kToken), std::string::npos);
  EXPECT_EQ(ok.header("Set-Cookie"), nullptr);
  ASSERT_NE(ok.header("Cache-Control"), nullptr);
  EXPECT_EQ(*ok.header("Cache-Control"), "no-store");

  // The token with one extra character is refused too, so the match must be exact, not a prefix.
  for (const std::string& target : std::vector<std::string>{"/auth", "/auth?token=", "/auth?token=nope", "/auth?token=" + kToken + "0"}) {
    auto refused = client_.get(target);
    EXPECT_EQ(refused.status(), 401u) << target;
    EXPECT_EQ(refused.json().at("detail").as_string(), kNotAuthenticated);
    EXPECT_EQ(refused.header("Set-Cookie"), nullptr);
  }
}

TEST_F(DocsPageTest, TheBareAddressLeadsToTheApiPage) {
  auto r = client_.get("/");
  // A 307 temporary redirect points the bare address at the API page.
  EXPECT_EQ(r.status(), 307u);
  ASSERT_NE(r.header("Location"), nullptr);
  EXPECT_EQ(*r.header("Location"), "/docs");
}

}  // namespace
}  // namespace ostrel::http
