#include "http/json_text.hpp"
#include "http/response.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>

namespace ostrel::http {
namespace {

namespace json = boost::json;

TEST(JsonText, CompactKeepsOrderUtf8AndShortestDoubles) {
  json::object o{{"b", 1}, {"a", json::array{true, nullptr, 1.0, 1700000000.1234567, 0.1, -2.5e-8}}, {"t", "é\"\n\x01"}};
  EXPECT_EQ(to_json(o), "{\"b\":1,\"a\":[true,null,1.0,1700000000.1234567,0.1,-2.5e-08],\"t\":\"é\\\"\\n\\u0001\"}");
}

TEST(JsonText, NumbersThatAreNotFiniteAreWrittenAsNull) {
  boost::system::error_code ec;
  const json::value parsed = parse_json(R"({"a":[1e400,-1e400,1.5]})", ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(has_non_finite_number(parsed));
  EXPECT_FALSE(has_non_finite_number(json::parse(R"({"a":[1e300,{"b":2}]})")));
  EXPECT_EQ(to_json(parsed), R"({"a":[null,null,1.5]})");
  EXPECT_EQ(to_json(json::value(std::nan(""))), "null");
}

TEST(JsonText, FileFormIsIndentedAndAsciiEscaped) {
  json::object o{{"name", "café 😀"}, {"list", json::array{1, 2}}, {"empty", json::object{}}};
  EXPECT_EQ(to_json_file_text(o),
            "{\n  \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {}\n}");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(to_json(json::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(to_json_file_text(json::string("a\xc3")), "\"a\\ufffd\"");
}

// Long answers are written piece by piece. Plain text is copied in runs, so what matters is each
// escape at the start, the middle and the end of a run.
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
    append_json_string(piece, c.text);
    EXPECT_EQ(std::string_view(piece).substr(1), c.expected) << c.text;
  }
  std::string number;
  append_json_number(number, 1700000000.1234567);
  EXPECT_EQ(number, "1700000000.1234567");
}

TEST(Response, AttachmentNamesSurviveNonAscii) {
  auto plain = file_response("/tmp/x", "report.pdf", "application/pdf");
  EXPECT_EQ(*plain.header("Content-Disposition"), "attachment; filename=\"report.pdf\"");
  auto accented = file_response("/tmp/x", "résumé \"v2\".txt", "text/plain");
  EXPECT_EQ(*accented.header("Content-Disposition"),
            "attachment; filename=\"r_sum_ \\\"v2\\\".txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9%20%22v2%22.txt");
}

}  // namespace
}  // namespace ostrel::http
