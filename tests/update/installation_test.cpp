// How the gateway tells its own checkout from a pip installation, and finds the interpreter of
// the environment it was installed into, over real folder layouts.
#include "update/installation.hpp"
#include "components/net/url_mask.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace ostrel::update {
namespace {

namespace fs = std::filesystem;

const std::string kOwnPyproject = "[build-system]\nrequires = []\n\n[project]\nname = \"ostrel-ai\"\ndynamic = [\"version\"]\n";
const std::string kForeignPyproject = "[project]\nname = \"myapp\"\nversion = \"1.0\"\n";

class Layout : public ::testing::Test {
 public:
  void file(const fs::path& relative, const std::string& text = "", bool executable = false) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
  }
  void folder(const fs::path& relative) { fs::create_directories(root() / relative); }
  // A program that pip installed into a virtual environment, with the environment's python.
  void venv_program(const fs::path& bin) {
    file(bin / "ostrel-gateway", "#!/bin/sh\n", true);
    fs::create_symlink("/usr/bin/python3", root() / bin / "python");
  }
  Installation describe(const fs::path& program) {
    return describe_installation("1.0", program, {program.string()}, std::nullopt, platform_);
  }
  const fs::path& root() const { return home_.path(); }

  ostrel::testing::TempFolder home_{"installation"};
  ostrel::testing::FakePlatform platform_ = [] {
    ostrel::testing::FakePlatform p;
    p.programs["python3"] = "/somewhere/else/python3";
    return p;
  }();
};

TEST_F(Layout, OnlyTheBuildFolderOfThisProjectsCheckoutIsAGitInstallation) {
  struct Case {
    const char* name;
    std::function<void(Layout&)> make;
    fs::path program;
    bool is_git;
    fs::path pkg_dir;  // relative to the test folder
  } cases[] = {
      {"this project's checkout, program in its build folder",
       [](Layout& l) { l.folder("src/ostrel/.git"); l.file("src/ostrel/pyproject.toml", kOwnPyproject);
                       l.file("src/ostrel/build/release/ostrel-gateway", "", true); },
       "src/ostrel/build/release/ostrel-gateway", true, "src/ostrel"},
      {"a worktree of this project (.git is a file)",
       [](Layout& l) { l.file("wt/.git", "gitdir: /elsewhere\n"); l.file("wt/pyproject.toml", kOwnPyproject);
                       l.file("wt/build/editable/ostrel-gateway", "", true); },
       "wt/build/editable/ostrel-gateway", true, "wt"},
      {"a virtual environment inside the user's own git repository",
       [](Layout& l) { l.folder("code/myapp/.git"); l.file("code/myapp/pyproject.toml", kForeignPyproject);
                       l.venv_program("code/myapp/.venv/bin"); },
       "code/myapp/.venv/bin/ostrel-gateway", false, "code/myapp/.venv/bin"},
      {"a virtual environment in the build folder of another project",
       [](Layout& l) { l.folder("code/other/.git"); l.file("code/other/pyproject.toml", kForeignPyproject);
                       l.venv_program("code/other/build/venv/bin"); },
       "code/other/build/venv/bin/ostrel-gateway", false, "code/other/build/venv/bin"},
      {"a home folder kept under git",
       [](Layout& l) { l.folder(".git"); l.venv_program(".venvs/ostrel/bin"); },
       ".venvs/ostrel/bin/ostrel-gateway", false, ".venvs/ostrel/bin"},
      {"a virtual environment inside this project's checkout, not in its build folder",
       [](Layout& l) { l.folder("ostrel/.git"); l.file("ostrel/pyproject.toml", kOwnPyproject);
                       l.venv_program("ostrel/.venv/bin"); },
       "ostrel/.venv/bin/ostrel-gateway", false, "ostrel/.venv/bin"},
      {"this project's unpacked source archive (no git)",
       [](Layout& l) { l.file("archive/pyproject.toml", kOwnPyproject);
                       l.file("archive/build/wheel/ostrel-gateway", "", true); },
       "archive/build/wheel/ostrel-gateway", false, "archive/build/wheel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::create_directories(root());
    c.make(*this);
    const Installation installation = describe(root() / c.program);
    EXPECT_EQ(installation.is_git, c.is_git);
    EXPECT_EQ(installation.pkg_dir, root() / c.pkg_dir);
    if (c.is_git) {
      EXPECT_EQ(installation.interpreter, "/somewhere/else/python3");
    } else if (fs::exists(root() / c.pkg_dir / "python")) {
      EXPECT_EQ(installation.interpreter, (root() / c.pkg_dir / "python").string()) << "the environment's own";
    }
  }
}

TEST_F(Layout, APyprojectThatIsNoRegularFileIsNotWaitedFor) {
  folder("ostrel/.git");
  ASSERT_EQ(::mkfifo((root() / "ostrel/pyproject.toml").c_str(), 0600), 0);
  file("ostrel/build/release/ostrel-gateway", "", true);
  EXPECT_FALSE(describe(root() / "ostrel/build/release/ostrel-gateway").is_git);
}

TEST_F(Layout, StartedThroughALinkTheInterpreterIsTheOneBesideTheRealProgram) {
  // The layout of tools that install programs from the package index: the environment under
  // ~/.local/share, a link to its program in ~/.local/bin, which is on the search path.
  venv_program(".local/share/tools/ostrel-ai/bin");
  folder(".local/bin");
  const fs::path link = root() / ".local/bin/ostrel-gateway";
  fs::create_symlink(root() / ".local/share/tools/ostrel-ai/bin/ostrel-gateway", link);
  folder(".git");  // and the home under git, for good measure

  const Installation installation = describe(link);
  EXPECT_FALSE(installation.is_git);
  EXPECT_EQ(installation.interpreter, (root() / ".local/share/tools/ostrel-ai/bin/python").string())
      << "the environment's python itself, its own link to the system's interpreter kept";
  EXPECT_EQ(installation.executable, link) << "restarted the way it was started";

  // The running image, as the system names it, decides over the started path.
  const Installation by_image = describe_installation("1.0", "/usr/bin/ostrel-gateway", {}, std::nullopt, platform_,
                                                      root() / ".local/share/tools/ostrel-ai/bin/ostrel-gateway");
  EXPECT_EQ(by_image.interpreter, (root() / ".local/share/tools/ostrel-ai/bin/python").string());
}

TEST(Pyproject, DeclaresTheDistributionOnlyInItsProjectTable) {
  struct Case {
    std::string text;
    bool declares;
  } cases[] = {
      {"[project]\nname = \"ostrel-ai\"\n", true},
      {"# comment\n[ project ]  # the metadata\n  name='Ostrel_AI'  # normalized\nversion = \"1\"\n", true},
      {"project.name = \"ostrel.ai\"\n[tool.x]\n", true},
      {"[project]\r\nname = \"ostrel-ai\"\r\n", true},
      {"[project]\nname = \"myapp\"\n[tool.other]\nname = \"ostrel-ai\"\n", false},
      {"[tool.poetry]\nname = \"ostrel-ai\"\n", false},
      {"[project]\n# name = \"ostrel-ai\"\nname = \"mine\"\n", false},
      {"[[project]]\nname = \"ostrel-ai\"\n", false},
      {"[project]\nname = \"ostrel-ai-extras\"\n", false},
      {"[project]\nnames = \"ostrel-ai\"\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pyproject_declares(c.text, "ostrel-ai"), c.declares) << c.text;
}

TEST(UrlMask, ThePasswordIsHiddenTheRestKept) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:pw@127.0.0.1:8080/project/ostrel-ai/1.0/", "http://user:***@127.0.0.1:8080/project/ostrel-ai/1.0/"},
      {"https://bob:p@ss:w@host/x?y=a@b", "https://bob:***@host/x?y=a@b"},
      {"http://user@host/", "http://user@host/"},
      {"http://host/path?u=a:b@c", "http://host/path?u=a:b@c"},
      {"https://pypi.org/project/ostrel-ai/1.0/", "https://pypi.org/project/ostrel-ai/1.0/"},
      {"http://:secret@host", "http://:***@host"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::mask_url_password(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace ostrel::update
