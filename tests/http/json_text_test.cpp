#include "http/json_record.hpp"
#include "base/json_text.hpp"
#include "http/response.hpp"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <random>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::http {
namespace {

namespace json = boost::json;

TEST(JsonText, CompactKeepsOrderUtf8AndShortestDoubles) {
  json::object o{{"b", 1}, {"a", json::array{true, nullptr, 1.0, 1700000000.1234567, 0.1, -2.5e-8}}, {"t", "é\"\n\x01"}};
  EXPECT_EQ(base::to_json(o), "{\"b\":1,\"a\":[true,null,1.0,1700000000.1234567,0.1,-2.5e-08],\"t\":\"é\\\"\\n\\u0001\"}");
}

TEST(JsonText, NumbersThatAreNotFiniteAreWrittenAsNull) {
  boost::system::error_code ec;
  const json::value parsed = base::parse_json(R"({"a":[1e400,-1e400,1.5]})", ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(base::has_non_finite_number(parsed));
  EXPECT_FALSE(base::has_non_finite_number(json::parse(R"({"a":[1e300,{"b":2}]})")));
  EXPECT_EQ(base::to_json(parsed), R"({"a":[null,null,1.5]})");
  EXPECT_EQ(base::to_json(json::value(std::nan(""))), "null");
}

// Short decimals take a fast path; every double must still read exactly as std::to_chars writes
// it (with ".0" after a whole number).
TEST(JsonText, EveryDoubleIsWrittenInItsShortestForm) {
  auto expected = [](double d) {
    char buf[32];
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
  };
  std::vector<double> values = {-0.0, 0.0, 999.0, 999.5, 999.99, 1000.0, 1e6, 0.001, 0.0001, 1e-300, 0.30000000000000004,
                                2.675, 1.005, 0.1 + 0.2, 5e-324, 1.7976931348623157e308, 123.456, -0.5, -15.0};
  for (int i = 0; i <= 100'000; ++i) {
    values.push_back(i / 100.0);
    values.push_back(i / 10.0);
    values.push_back(std::nextafter(i / 100.0, 1e9));
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 20'000; ++i) values.push_back(std::uniform_real_distribution<double>(0, 1000)(random));
  for (double d : values) {
    std::string written;
    base::append_json_number(written, d);
    ASSERT_EQ(written, expected(d)) << "for " << expected(d);
  }
}

struct Inner {
  std::int64_t count = 0;
  std::optional<std::string> label;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (count, label))
struct Outer {
  bool flag = false;
  std::int64_t negative = 0;
  std::uint64_t large = 0;
  double ratio = 0;
  std::string text;
  std::vector<std::string> names;
  std::optional<Inner> present;
  std::optional<Inner> absent;
  std::vector<Inner> inners;
  json::value free;
};
BOOST_DESCRIBE_STRUCT(Outer, (), (flag, negative, large, ratio, text, names, present, absent, inners, free))

// A record written straight to text reads exactly as the JSON value made from it.
TEST(JsonText, RecordsAreWrittenAsTheirValues) {
  const Outer records[] = {
      {},
      {true, -9'223'372'036'854'775'807 - 1, 18'446'744'073'709'551'615u, 0.15, "tab\t \"quoted\" caf\xc3\xa9 \x01",
       {"a", "", "b\\c"}, Inner{3, "x"}, std::nullopt, {Inner{}, Inner{-1, "\n"}},
       json::parse(R"({"nested":[1,2.5,null,{"k":"v"}]})")},
  };
  for (const Outer& record : records) {
    std::string written = "[";  // appended to, as inside a list being written
    append_json_record(written, record);
    EXPECT_EQ(written.substr(1), base::to_json(json::value_from(record)));
  }
}

TEST(JsonText, FileFormIsIndentedAndAsciiEscaped) {
  json::object o{{"name", "café 😀"}, {"list", json::array{1, 2}}, {"empty", json::object{}}};
  EXPECT_EQ(base::to_json_file_text(o),
            "{\n  \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {}\n}");
}

// Each maximal ill-formed subpart becomes one U+FFFD; well-formed text, at every length, stays as it is.
TEST(JsonText, EveryAnswerIsWellFormedUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, compact, file;
  };
  const std::vector<Case> cases = {
      {"a\xFF" "b", "a" + r + "b", "a\\ufffdb"},
      {"\xED\xA0\x80", r + r + r, "\\ufffd\\ufffd\\ufffd"},            // a surrogate: ED only leads up to 9F
      {"\xED\xBF\xBF" "x", r + r + r + "x", "\\ufffd\\ufffd\\ufffdx"},
      {"\xC0\xAF", r + r, "\\ufffd\\ufffd"},                           // overlong "/"
      {"\xE0\x80\xAF", r + r + r, "\\ufffd\\ufffd\\ufffd"},
      {"\xF0\x80\x80\x80", r + r + r + r, "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xF4\x90\x80\x80", r + r + r + r, "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xF5\x80", r + r, "\\ufffd\\ufffd"},
      {"\x80\xBF", r + r, "\\ufffd\\ufffd"},                           // lone continuation bytes
      {"\xE2\x82" "x", r + "x", "\\ufffdx"},                           // a truncated start is one subpart
      {"\xF0\x9F\x98", r, "\\ufffd"},                                  // truncated at the end
      {"\xF4\x8F\xBF", r, "\\ufffd"},
      {"a\xC3", "a" + r, "a\\ufffd"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\\u00e9\\u20ac\\ud83d\\ude00"},
      {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\\ud7ff\\ue000\\udbff\\udfff"},
      {"\xC2\x80\xEF\xBF\xBD", "\xC2\x80\xEF\xBF\xBD", "\\u0080\\ufffd"},
  };
  for (const Case& c : cases) {
    // At the start of a text and behind a plain run of eight-byte words, where the fast path ends.
    for (const std::string prefix : {"", "plain text 0123"}) {
      const std::string in = prefix + c.in;
      SCOPED_TRACE(testing::PrintToString(in));
      EXPECT_EQ(base::to_json(json::string(in)), "\"" + prefix + c.compact + "\"");
      EXPECT_EQ(base::to_json(json::object{{in, 1}}), "{\"" + prefix + c.compact + "\":1}");
      EXPECT_EQ(base::to_json_file_text(json::string(in)), "\"" + prefix + c.file + "\"");
      EXPECT_EQ(base::well_formed_utf8(in), prefix + c.compact);
    }
  }
}

// Every number with a fraction or an exponent reads as the double nearest to it, so a double's
// written form, or any other spelling of it, comes back as the very same double.
TEST(JsonText, NumbersReadAsTheNearestDouble) {
  const double min_normal = std::numeric_limits<double>::min();
  const double max = std::numeric_limits<double>::max();
  const double min_sub = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::string text;
    double value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"2.2250738585072011e-308", std::nextafter(min_normal, 0.0), "2.225073858507201e-308"},
      {"2.2250738585072014e-308", min_normal, "2.2250738585072014e-308"},
      {"1.2345678901234567e-300", 1.2345678901234567e-300, "1.2345678901234568e-300"},  // same double, nearer text
      {"1.7976931348623158e308", max, "1.7976931348623157e+308"},
      {"1.7976931348623157E+308", max, "1.7976931348623157e+308"},
      {"-1.7976931348623158e308", -max, "-1.7976931348623157e+308"},
      {"5e-324", min_sub, "5e-324"},
      {"2.4703282292062328e-324", min_sub, "5e-324"},  // just above half the smallest: rounds up, not to 0
      {"1e-400", 0.0, "0.0"},
      {"0.1", 0.1, "0.1"},
      {"100000000000000000000000", 1e23, "1e+23"},  // beyond 64 bits
      {"9007199254740993.0", 9007199254740992.0, "9007199254740992.0"},
      {"0.30000000000000004", 0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    boost::system::error_code ec;
    const json::value parsed = base::parse_json("[" + c.text + "]", ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(parsed.at(0).is_double());
    EXPECT_EQ(parsed.at(0).get_double(), c.value);
    EXPECT_EQ(base::to_json(parsed), "[" + c.written + "]");
    EXPECT_EQ(base::parse_json(c.written, ec).get_double(), c.value);
  }
  // Integers stay integers.
  boost::system::error_code ec;
  EXPECT_EQ(base::to_json(base::parse_json("[-9223372036854775808,18446744073709551615,0]", ec)),
            "[-9223372036854775808,18446744073709551615,0]");
  EXPECT_TRUE(base::parse_json("[-9223372036854775808,18446744073709551615]", ec).at(1).is_uint64());
  // Random doubles: the shortest form and the seventeen-digit form both come back exactly.
  std::mt19937_64 random(29);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    char long_form[40];
    const auto end = std::to_chars(long_form, long_form + sizeof long_form, d, std::chars_format::scientific, 16).ptr;
    for (const std::string& text : {base::to_json(json::value(d)), std::string(long_form, end)}) {
      const json::value back = base::parse_json(text, ec);
      ASSERT_FALSE(ec) << text;
      ASSERT_EQ(back.get_double(), d) << text;
    }
  }
}

TEST(JsonText, NumbersBeyondADoubleAreFoundWhereTheyStand) {
  boost::system::error_code ec;
  const json::value parsed = base::parse_json(R"({"a":1,"b":{"c":[2.5,1e999]},"d":-1e400})", ec);
  ASSERT_FALSE(ec);
  const auto paths = base::non_finite_number_paths(parsed);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(json::value(paths[0]), json::parse(R"(["b","c",1])"));
  EXPECT_EQ(json::value(paths[1]), json::parse(R"(["d"])"));
  EXPECT_TRUE(base::non_finite_number_paths(base::parse_json("[1.7976931348623158e308]", ec)).empty());
  // Malformed texts stay refused.
  for (const char* bad : {"[1,]", "{\"a\":1} x", "01", "[1.]", "\"\xED\xA0\x80\""}) {
    base::parse_json(bad, ec);
    EXPECT_TRUE(ec) << bad;
  }
}

// Long answers are written piece by piece. Plain text is copied in runs, so what matters is each
// escape at the start, the middle and the end of a run.
// Plain text is copied eight bytes at a time with an overlapping last word: a character that
// needs escaping must be caught at every position of strings around those word sizes, in values
// and in keys alike.
TEST(JsonText, EscapesAreFoundAtEveryPositionOfShortAndLongStrings) {
  const std::pair<std::string_view, std::string_view> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"}};
  for (std::size_t length = 1; length <= 25; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& [special, escaped] : specials) {
        const std::string text = std::string(at, 'a') + std::string(special) + std::string(length - at - 1, 'b');
        const std::string expected = '"' + std::string(at, 'a') + std::string(escaped) + std::string(length - at - 1, 'b') + '"';
        EXPECT_EQ(base::to_json(json::value(text)), expected) << length << " " << at;
        EXPECT_EQ(base::to_json(json::object{{text, 1}}), "{" + expected + ":1}") << length << " " << at;
      }
    }
  }
}

TEST(JsonText, StringPiecesEscapeBetweenPlainRuns) {
  struct Case {
    std::string_view text, expected;
  };
  for (const Case& c : {Case{"", R"("")"},
                        Case{"plain/path.md", R"("plain/path.md")"},
                        Case{"\"quoted\"", R"("\"quoted\"")"},
                        Case{"a\\b\\", R"("a\\b\\")"},
                        Case{"tab\tend\n", R"("tab\tend\n")"},
                        Case{"\x01x\x1f\x7f", "\"\\u0001x\\u001f\x7f\""},
                        Case{"caf\xc3\xa9 \xf0\x9f\x98\x80!", "\"caf\xc3\xa9 \xf0\x9f\x98\x80!\""},
                        Case{"bad \xff\xc3 bytes", "\"bad \xef\xbf\xbd\xef\xbf\xbd bytes\""}}) {
    std::string piece = "[";  // appended to, as in a list being written
    base::append_json_string(piece, c.text);
    EXPECT_EQ(std::string_view(piece).substr(1), c.expected) << c.text;
  }
  std::string number;
  base::append_json_number(number, 1700000000.1234567);
  EXPECT_EQ(number, "1700000000.1234567");
}

TEST(Response, AttachmentNamesSurviveNonAscii) {
  auto plain = file_response("/tmp/x", "report.pdf", "application/pdf");
  EXPECT_EQ(*plain.header("Content-Disposition"), "attachment; filename=\"report.pdf\"");
  auto accented = file_response("/tmp/x", "résumé \"v2\".txt", "text/plain");
  EXPECT_EQ(*accented.header("Content-Disposition"),
            "attachment; filename=\"r_sum_ \\\"v2\\\".txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9%20%22v2%22.txt");
  auto ill_formed = file_response("/tmp/x", "sur-\xED\xA0\x80.txt", "text/plain");
  EXPECT_EQ(*ill_formed.header("Content-Disposition"),
            "attachment; filename=\"sur-___.txt\"; filename*=UTF-8''sur-%EF%BF%BD%EF%BF%BD%EF%BF%BD.txt");
}

}  // namespace
}  // namespace ostrel::http
