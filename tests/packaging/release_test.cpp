/*
 * Tests the rules that decide whether a published release can be installed: comparing version
 * strings, checking requires_python, finding an installable wheel in a release's file list, and
 * choosing the newest such release from an index document. The interpreter is never run: kLinux312
 * answers a fixed version and tag set, while kUnknown answers neither, and with unknown facts the
 * rules count a release as compatible. File entries are JSON objects in the shape the functions
 * read. Text that does not parse is mostly tolerated, whereas JSON values of the wrong type raise
 * pk::TypeError.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "packaging/release.hpp"

namespace pk = ostrel::packaging;
namespace json = boost::json;

namespace {

// A CPython 3.12 interpreter on Linux x86_64 with glibc, as far as these rules need it.
const pk::RunningInterpreter kLinux312{
    [] { return std::optional<std::string>("3.12.1"); },
    [] {
      // The tags this interpreter accepts; a wheel counts only when its filename's tag is in this
      // set, so win_amd64 is refused.
      return std::optional<pk::TagSet>(pk::TagSet{"cp312-cp312-manylinux_2_17_x86_64", "cp312-abi3-linux_x86_64",
                                                  "py3-none-any", "py312-none-any"});
    }};

// An interpreter whose facts could not be read.
const pk::RunningInterpreter kUnknown{[] { return std::optional<std::string>(); },
                                      [] { return std::optional<pk::TagSet>(); }};

// requires_python defaults to JSON null, which means no constraint.
json::value wheel(const char* filename, json::value requires_python = nullptr, bool yanked = false) {
  return json::object{{"packagetype", "bdist_wheel"}, {"filename", filename},
                      {"requires_python", std::move(requires_python)}, {"yanked", yanked}};
}
json::value sdist(const char* filename) { return json::object{{"packagetype", "sdist"}, {"filename", filename}}; }

// The two nullptr arguments leave both optional inputs unset; the first is the tag set that, when
// given, replaces the interpreter's.
bool compatible(const json::array& files, const pk::RunningInterpreter& running = kLinux312) {
  return pk::release_has_compatible_wheel(files, nullptr, nullptr, running);
}

}  // namespace

TEST(VersionNewer, ComparesIntegerSegments) {
  // True only when latest is a plain release ahead of current: 1.2.0 beats 1.2 but not the other
  // way round, while pre-release, dev, local, empty or malformed text is never newer, and segments
  // beyond 64 bits such as 99999999999999999999 still compare.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"1.10.0", "1.9.9", true}, {"2", "1.9.9", true},       {"1.2.0", "1.2", true},
      {"1.2", "1.2.0", false},   {"1.2.3", "1.2.3", false},  {"2.0.0rc1", "1.0.0", false},
      {"", "0.9", false},        {"1.0.dev1", "0.9", false}, {"1.01", "1.1", false},
      {"1.0+local", "0.1", false}, {"1..2", "1.1", false},   {"99999999999999999999.1", "99999999999999999999", true},
  };
  for (const auto& [latest, current, expected] : cases)
    EXPECT_EQ(pk::version_newer(latest, current), expected) << latest << " vs " << current;
}

TEST(PythonSatisfiesRequires, DecidesOrAssumesCompatible) {
  // A requirement or interpreter version that does not parse counts as satisfied, a missing or
  // empty version fails a real constraint, and the pre-release interpreter 3.13.0rc1 does not
  // satisfy >=3.12.
  const std::vector<std::tuple<json::value, json::value, bool>> cases = {
      {">=3.99", "3.12.1", false}, {">=3.11", "3.12.1", true}, {"banana", "3.12.1", true},
      {nullptr, "3.12.1", true},   {"", "3.12.1", true},       {">=3.11", "not a version", true},
      {">=3.13", nullptr, false},  {">=3.13", "", false},      {">=3.12", "3.13.0rc1", false},
      // "===" with text that is no version: whether pre-releases are admitted cannot be told.
      {"===foobar", "3.12.1", true}, {"=== 1.0+x_", "3.12.1", true}, {">=3.99, ===foobar", "3.12.1", true},
      // ... unless a clause names a pre-release, which settles it first.
      {">=3.13a1, ===foobar", "3.12.1", false},
  };
  for (const auto& [requirement, version, expected] : cases)
    EXPECT_EQ(pk::python_satisfies_requires(requirement, version, kLinux312), expected) << requirement << " / " << version;
  // The running interpreter's version is unknown: cannot decide, so compatible.
  EXPECT_TRUE(pk::python_satisfies_requires(">=3.99", nullptr, kUnknown));
}

TEST(ReleaseHasCompatibleWheel, CountsOnlyInstallableWheels) {
  EXPECT_TRUE(compatible({wheel("ostrel_ai-1.4.0-py3-none-any.whl")}));
  EXPECT_TRUE(compatible({sdist("ostrel_ai-1.4.0.tar.gz"), wheel("ostrel_ai-1.4.0-cp312-cp312-manylinux_2_17_x86_64.whl")}));
  EXPECT_FALSE(compatible({wheel("ostrel_ai-1.4.0-py3-none-any.whl", nullptr, true)}));
  EXPECT_FALSE(compatible({sdist("ostrel_ai-1.4.0.tar.gz")}));
  EXPECT_FALSE(compatible({wheel("ostrel_ai-1.4.0-cp312-cp312-win_amd64.whl")}));
  EXPECT_FALSE(compatible({wheel("ostrel_ai-1.4.0-py3-none-any.whl", ">=3.99")}));
  // Only a lowercase .whl suffix counts as a wheel.
  EXPECT_FALSE(compatible({wheel("ostrel_ai-1.0.0-py3-none-any.WHL")}));
  // Entries that are not objects, or whose filename is no wheel name, are skipped without error.
  EXPECT_FALSE(compatible({wheel("not a wheel.whl"), 42, "text", nullptr}));
  EXPECT_FALSE(compatible({}));
  EXPECT_FALSE(pk::release_has_compatible_wheel(nullptr, nullptr, nullptr, kLinux312));

  // Tags given by the caller replace the interpreter's.
  const pk::TagSet windows{"cp312-cp312-win_amd64"};
  EXPECT_TRUE(pk::release_has_compatible_wheel(json::array{wheel("ostrel_ai-1.4.0-cp312-cp312-win_amd64.whl")}, &windows,
                                               nullptr, kLinux312));
}

TEST(ReleaseHasCompatibleWheel, WithoutInterpreterTagsAnyLiveWheelCounts) {
  // With no interpreter facts, neither the cp27 tag nor >=3.99 excludes the wheel; only yanked
  // files are still excluded.
  EXPECT_TRUE(compatible({wheel("ostrel_ai-1.4.0-cp27-cp27m-win32.whl", ">=3.99")}, kUnknown));
  EXPECT_FALSE(compatible({wheel("ostrel_ai-1.4.0-py3-none-any.whl", nullptr, true), sdist("x.tar.gz")}, kUnknown));
}

TEST(ReleaseHasCompatibleWheel, WronglyTypedValuesAreTypeErrors) {
  // requires_python given as a number, files as an object instead of an array, and the third
  // argument as a number are all type errors.
  EXPECT_THROW(compatible({json::object{{"packagetype", "bdist_wheel"}, {"requires_python", 3}}}), pk::TypeError);
  EXPECT_THROW(pk::release_has_compatible_wheel(json::object{}, nullptr, nullptr, kLinux312), pk::TypeError);
  EXPECT_THROW(pk::release_has_compatible_wheel(json::array{}, nullptr, 3.12, kLinux312), pk::TypeError);
  EXPECT_THROW(pk::version_newer_value(json::value(1), json::value("1.0")), pk::TypeError);
  EXPECT_THROW(pk::python_satisfies_requires(json::value(false), nullptr, kLinux312), pk::TypeError);
}

TEST(LatestCompatibleReleaseVersion, PicksNewestInstallableRelease) {
  auto latest = [](const char* releases) {
    return pk::latest_compatible_release_version(json::parse(releases), nullptr, nullptr, kLinux312);
  };
  const char* pure = R"([{"packagetype":"bdist_wheel","filename":"ostrel_ai-1.0-py3-none-any.whl"}])";
  // Builds an index document whose info.version, 9.9, is none of the release keys, so any result
  // must come from the releases map.
  auto doc = [&](std::initializer_list<std::pair<const char*, const char*>> releases) {
    std::string s = R"({"info":{"version":"9.9"},"releases":{)";
    bool first = true;
    for (const auto& [key, files] : releases) {
      s += (first ? "\"" : ",\"") + std::string(key) + "\":" + files;
      first = false;
    }
    return s + "}}";
  };
  const std::string only_sdist = R"([{"packagetype":"sdist","filename":"ostrel_ai-2.0.tar.gz"}])";

  EXPECT_EQ(latest(R"({"info":{"version":"1.0"}})"), std::nullopt);
  EXPECT_EQ(latest(R"({"releases":null})"), std::nullopt);
  // A newer release holding only an sdist is passed over, and unlike version_newer a pre-release
  // such as 2.0.0rc1 is eligible.
  EXPECT_EQ(latest(doc({{"1.9.0", pure}, {"2.0", only_sdist.c_str()}}).c_str()), "1.9.0");
  EXPECT_EQ(latest(doc({{"1.9.0", pure}, {"2.0.0rc1", pure}}).c_str()), "2.0.0rc1");
  // Between the equal versions 1.0 and 1.0.0, the key listed later wins.
  EXPECT_EQ(latest(doc({{"1.0", pure}, {"1.0.0", pure}}).c_str()), "1.0.0");
  EXPECT_EQ(latest(doc({{"1.0.0", pure}, {"1.0", pure}}).c_str()), "1.0");
  EXPECT_EQ(latest(doc({{"1.10", pure}, {"1.9", pure}, {"not-a-version", pure}, {"1.2", "[]"}}).c_str()), "1.10");
  // A key that is no version is skipped before its value is read, so "7" under banana raises
  // nothing, while "7" under 1.0 is a type error.
  EXPECT_EQ(latest(doc({{"1.0", "[]"}, {"banana", "7"}}).c_str()), std::nullopt);

  EXPECT_THROW(latest(doc({{"1.0", "7"}}).c_str()), pk::TypeError);
  EXPECT_THROW(latest(R"({"releases":[1]})"), pk::TypeError);
  EXPECT_THROW(pk::latest_compatible_release_version(json::array{}, nullptr, nullptr, kLinux312), pk::TypeError);
}
