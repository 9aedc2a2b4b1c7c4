// Known vectors: each expected text is what Go's encoding/json (Marshal and
// MarshalIndent with two spaces) writes for the same value, since stored
// event-log columns were written that way and are hashed byte for byte.
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace korvant {
namespace {

// One quoting example: JsonQuote of input and WriteJson of a Json string holding it must both give
// expected.
struct QuoteCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JsonQuoteTest, EscapesLikeGo) {
  const QuoteCase cases[] = {
      {"plain", "abc", R"("abc")"},
      {"short escapes", "\b\f\n\r\t\"\\", R"("\b\f\n\r\t\"\\")"},
      {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL stays raw", "a\x7f", "\"a\x7f\""},
      {"html characters", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"slash stays raw", "a/b", R"("a/b")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid multi-byte text", "æøå €  😀", "\"æøå €  😀\""},
      {"a real replacement character stays raw", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"invalid lead byte", "\xff", R"("\ufffd")"},
      {"truncated sequence: one per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"truncated sequence before ascii", "\xe2\x82x", R"("\ufffd\ufffdx")"},
      {"overlong encoding", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte encoding", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate half", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonQuote(c.input), c.expected) << c.name;
    EXPECT_EQ(WriteJson(Json(c.input)), c.expected) << c.name;
  }
}

TEST(WriteJsonTest, CompactKeepsInsertionOrderAndIntegers) {
  // Keys come out in insertion order, so z precedes a, with no spaces. The int64 minimum and the
  // uint64 maximum are written with all their digits.
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({-2, 0, std::numeric_limits<std::int64_t>::min()});
  v["m"] = std::numeric_limits<std::uint64_t>::max();
  v["t"] = true;
  v["f"] = false;
  v["n"] = nullptr;
  v["o"] = Json::object();
  v["e"] = Json::array();
  v["s"] = "<x>";
  EXPECT_EQ(WriteJson(v),
            R"({"z":1,"a":[-2,0,-9223372036854775808],"m":18446744073709551615,"t":true,)"
            R"("f":false,"n":null,"o":{},"e":[],"s":"\u003cx\u003e"})");
}

TEST(WriteJsonTest, IndentedLikeMarshalIndent) {
  // The parsed object keeps its text order. Indented output puts each member on its own line with
  // a space after the colon, and still writes empty containers as [] and {}.
  Json v = Json::parse(R"({"a":1,"b":[],"c":{},"d":[1,{"e":null,"k<":"v"}],"f":"x"})");
  EXPECT_EQ(WriteJson(v, 2),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    1,\n"
            "    {\n"
            "      \"e\": null,\n"
            "      \"k\\u003c\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"f\": \"x\"\n"
            "}");
  // Empty containers and scalars gain no line breaks. The width argument sets the spaces per
  // level, four in the last case.
  EXPECT_EQ(WriteJson(Json::array(), 2), "[]");
  EXPECT_EQ(WriteJson(Json::object(), 2), "{}");
  EXPECT_EQ(WriteJson(Json("s"), 2), R"("s")");
  EXPECT_EQ(WriteJson(Json::array({1}), 4), "[\n    1\n]");
}

TEST(WriteJsonTest, FloatsUseShortestDigits) {
  // Floats are not stored, but the writer must still give Go's text.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {100.0, "100"},
      {-0.25, "-0.25"},
      {0.0, "0"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
  };
  // Plain decimal is used from 1e-6 up to just below 1e21, and exponent form outside that range,
  // with the shortest digits that read back as the same double. For example, 123456789012345678901
  // keeps 17 significant digits, 12345678901234568, padded with zeros.
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(WriteJson(Json(value)), expected) << value;
  }
}

}  // namespace
}  // namespace korvant
