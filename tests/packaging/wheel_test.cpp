/*
 * Checks that wheel filenames split into a normalised project name, a version, an optional build
 * tag with a separate number and rest, and the set of tags that the dotted tag parts expand to.
 * Other tests cover names outside ASCII and filenames that must be refused.
 */
#include <gtest/gtest.h>

#include <set>

#include "packaging/wheel.hpp"

namespace pk = ostrel::packaging;

TEST(WheelName, ParsesNameVersionBuildAndExpandedTags) {
  auto w = pk::parse_wheel_filename("Ostrel.AI-1.4.0-12beta-py2.py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.whl");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->name, "ostrel-ai");
  EXPECT_EQ(w->version.str(), "1.4.0");
  ASSERT_TRUE(w->build.has_value());
  EXPECT_EQ(w->build->number, "12");
  EXPECT_EQ(w->build->rest, "beta");
  // Dotted tag parts expand as a cross product: two Python tags times one ABI tag times two
  // platform tags give these four. The result is a set, so its order is not checked.
  EXPECT_EQ(w->tags, (std::set<std::string>{"py2-none-manylinux2014_x86_64", "py2-none-manylinux_2_17_x86_64",
                                            "py3-none-manylinux2014_x86_64", "py3-none-manylinux_2_17_x86_64"}));

  // Tag parts in mixed case come back lower-cased, so "PY3-None-Any" gives "py3-none-any".
  auto plain = pk::parse_wheel_filename("ostrel_ai-1.0.0-PY3-None-Any.whl");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->build.has_value());
  EXPECT_EQ(plain->tags, (std::set<std::string>{"py3-none-any"}));
}

TEST(WheelName, NamesInAnyScriptAreLowerCased) {
  struct Case {
    const char* filename;
    const char* name;
    const char* build_number;  // null: no build tag
  };
  // The expected names show separators turned into "-" and lower-casing that follows full Unicode
  // rules instead of ASCII rules.
  const Case cases[] = {
      {"foo_bár-1.0-py3-none-any.whl", "foo-bár", nullptr},
      {"Été-1.0-py3-none-any.whl", "été", nullptr},
      {"foo_bár-1.0-1000-py3-none-any.whl", "foo-bár", "1000"},
      {"ΣΟΦΙΑΣ.x-1.0-py3-none-any.whl", "σοφιας-x", nullptr},  // a final sigma before a separator
      {"İstanbul-1.0-py3-none-any.whl", "i\u0307stanbul", nullptr},  // full lower-case mapping
      {"名前_²-1.0-py3-none-any.whl", "名前-²", nullptr},                // other scripts and numerals
  };
  for (const Case& c : cases) {
    auto w = pk::parse_wheel_filename(c.filename);
    ASSERT_TRUE(w.ok()) << c.filename << ": " << w.error();
    EXPECT_EQ(w->name, c.name) << c.filename;
    ASSERT_EQ(w->build.has_value(), c.build_number != nullptr) << c.filename;
    if (c.build_number) EXPECT_EQ(w->build->number, c.build_number);
  }
  // These are refused: a space in the name, a symbol such as "€", a doubled separator, and a byte
  // that is not valid UTF-8.
  for (const char* refused : {"foo bár-1.0-py3-none-any.whl", "a€-1.0-py3-none-any.whl", "é__x-1.0-py3-none-any.whl",
                              "a\xff-1.0-py3-none-any.whl"})
    EXPECT_FALSE(pk::parse_wheel_filename(refused).ok()) << refused;
}

TEST(WheelName, InvalidNamesAreErrors) {
  // Each case breaks one rule: an upper-case or foreign extension, too few or too many
  // dash-separated parts, a doubled or disallowed name separator, a version that does not parse, a
  // build tag that does not start with a digit, or an empty build tag.
  for (const char* name : {"ostrel_ai-1.0.0-py3-none-any.WHL", "ostrel_ai-1.0.0-py3-none-any.zip",
                           "ostrel_ai-1.0.0-any.whl", "a-b-c-d-e-f-g.whl", "ostrel__ai-1.0-py3-none-any.whl",
                           "ostrel+ai-1.0-py3-none-any.whl", "ostrel_ai-banana-py3-none-any.whl",
                           "ostrel_ai-1.0-x1-py3-none-any.whl", "ostrel_ai-1.0--py3-none-any.whl"}) {
    EXPECT_FALSE(pk::parse_wheel_filename(name).ok()) << name;
  }
}
