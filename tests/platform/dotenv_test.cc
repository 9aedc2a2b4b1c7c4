/*
 * Checks the .env grammar through two functions. ParseDotenv returns key and value pairs in
 * first-appearance order, or an error naming the offending character and the text where it stood.
 * LoadDotenv reads a file, parses all of it, and then sets only variables the environment lacks.
 * Expansion sees only the file's earlier values, so the results depend on line order. Tests that
 * touch the process environment use KORVANT_DOTENV_ names and clear them in TearDown.
 */
#include "platform/dotenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace korvant {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One grammar example: the file text and the exact pairs expected, in order; name only labels
// failures.
struct GrammarCase {
  const char* name;
  std::string text;
  Pairs expected;
};

TEST(ParseDotenvTest, Grammar) {
  // Traced cases: in the unquoted hash, $2, $12 and $R9 each read as a name of digits and
  // capitals, are unknown, and vanish, leaving b then h/... In the repeated key, A=$A$B expands
  // with A still 1 and B 2, and the result 12 replaces the old value in A's first place. In the
  // names case, $l stays because a lower-case letter starts no name, while $L_X and $1 are unknown
  // and expand to nothing.
  const GrammarCase cases[] = {
      {"empty file", "", {}},
      {"blank lines, comments and indentation", "\n  # a comment\n\n   A=1\n\t#B=2\n", {{"A", "1"}}},
      {"CRLF line ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"no final line feed", "A=1", {{"A", "1"}}},
      {"colon and spaces around the key", "  A : x\nB= y", {{"A", "x"}, {"B", "y"}}},
      {"key characters", "a.b_C9=1", {{"a.b_C9", "1"}}},
      {"export prefix", "export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"export as a key", "export=1\nexportX=2", {{"export", "1"}, {"exportX", "2"}}},
      {"empty values", "A=\nB=\"\"\nC=''", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"unquoted value trimmed", "A=  hello world  \t\n", {{"A", "hello world"}}},
      {"trailing comment needs white space", "A=x #c\nB=x#c\nC=x\t# c # d",
       {{"A", "x"}, {"B", "x#c"}, {"C", "x"}}},
      {"value starting with #", "A=#x\nB= #y", {{"A", "#x"}, {"B", "#y"}}},
      {"unquoted keeps quotes inside and backslashes", R"(A=it's "x" a\b)", {{"A", R"(it's "x" a\b)"}}},
      {"single quotes are literal", R"(A='a\nb $X #c')", {{"A", R"(a\nb $X #c)"}}},
      {"single quote escaped inside", R"(A='it\'s')", {{"A", R"(it\'s)"}}},
      {"double-quote escapes", R"(A="a\nb\rc\td\"e\\f\q")", {{"A", "a\nb\rctd\"e\\fq"}}},
      {"comment after quoted value", "A=\"x\" # c\nB='y'  ", {{"A", "x"}, {"B", "y"}}},
      {"quoted value keeps white space and #", "A=\"  a # b  \"", {{"A", "  a # b  "}}},
      {"multi-line double quoted", "A=\"line1\nline2\"\nB=3", {{"A", "line1\nline2"}, {"B", "3"}}},
      {"multi-line single quoted", "A='x\r\ny'", {{"A", "x\ny"}}},
      {"expansion of earlier keys", "A=one\nB=$A-${A}\nC=\"[$B]\"\nD='$A'",
       {{"A", "one"}, {"B", "one-one"}, {"C", "[one-one]"}, {"D", "$A"}}},
      {"unknown names expand to nothing", "A=x$NOPE.y${NOPE}z", {{"A", "x.yz"}}},
      {"later keys are not seen", "A=$B\nB=1", {{"A", ""}, {"B", "1"}}},
      {"names are capitals, digits and _", "L=1\nA=$l $L_X $1b", {{"L", "1"}, {"A", "$l  b"}}},
      {"backslash keeps the dollar", "A=1\nB=\\$A\nC=\"\\$A\"", {{"A", "1"}, {"B", "$A"}, {"C", "$A"}}},
      {"lone and unclosed dollars stay", "A=1\nB=$ ${ ${A $}", {{"A", "1"}, {"B", "$ ${ ${A $}"}}},
      {"unquoted bcrypt hash is mangled",
       "PASSWORD_HASH=$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW",
       {{"PASSWORD_HASH", "bh/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"}}},
      {"single-quoted bcrypt hash stays whole",
       "PASSWORD_HASH='$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW'",
       {{"PASSWORD_HASH", "$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"}}},
      {"a repeated key keeps its first place and last value", "A=1\nB=2\nA=$A$B",
       {{"A", "12"}, {"B", "2"}}},
  };
  // Pairs are compared as an ordered vector, so order matters as much as content.
  for (const auto& c : cases) {
    auto got = ParseDotenv(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// Messages quote the character that stopped the key and the text from that line's start. After a
// closed quote, leftover text such as junk is read as the next key. An unclosed quote reports the
// value from its opening quote to the end of input.
TEST(ParseDotenvTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"A-B=1", R"(unexpected character "-" in variable name near "A-B=1")"},
      {"A=1\nB C=2\n", R"(unexpected character "C" in variable name near "B C=2")"},
      {"JUSTAKEY\nB=1", R"(unexpected character "\n" in variable name near "JUSTAKEY")"},
      {"=1", R"(unexpected character "=" in variable name near "=1")"},
      {"A=\"x\"junk\n", R"(unexpected character "\n" in variable name near "junk")"},
      {"A=\"abc\nB=2", "unterminated quoted value \"abc"},
      {"A='abc", "unterminated quoted value 'abc"},
      {"A=\"ends with escaped quote\\\"", "unterminated quoted value \"ends with escaped quote\\\""},
  };
  for (const auto& [text, message] : cases) {
    auto got = ParseDotenv(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(), message) << text;
  }
  // A last line with no equals sign fails too; only the failure is checked here, not its text.
  auto no_equals = ParseDotenv("A=1\nLAST");
  EXPECT_FALSE(no_equals.ok());
}

class LoadDotenvTest : public ::testing::Test {
 protected:
  // Clears every variable these tests may set, so values do not leak between tests or into the
  // rest of the test binary.
  void TearDown() override {
    for (const char* k : {"KORVANT_DOTENV_A", "KORVANT_DOTENV_B", "KORVANT_DOTENV_SET"}) {
      ::unsetenv(k);
    }
  }
  testing::TempDir dir_;
};

TEST_F(LoadDotenvTest, SetsNewKeysAndLeavesTheEnvironmentsOwn) {
  ::setenv("KORVANT_DOTENV_SET", "from environment", 1);
  ::unsetenv("KORVANT_DOTENV_A");
  // The file sets the variable the environment already holds, and refers to it from the next line.
  testing::WriteFile(dir_.path() / ".env",
                     "KORVANT_DOTENV_SET=from file\n"
                     "KORVANT_DOTENV_A=\"$KORVANT_DOTENV_SET\"\n");
  ASSERT_TRUE(LoadDotenv((dir_.path() / ".env").string()).ok());
  EXPECT_STREQ(std::getenv("KORVANT_DOTENV_SET"), "from environment");
  // Expansion reads the file's own value, not the environment's.
  EXPECT_STREQ(std::getenv("KORVANT_DOTENV_A"), "from file");
}

TEST_F(LoadDotenvTest, MalformedFileSetsNothing) {
  ::unsetenv("KORVANT_DOTENV_A");
  ::unsetenv("KORVANT_DOTENV_B");
  testing::WriteFile(dir_.path() / ".env",
                     "KORVANT_DOTENV_A=1\nthis line is bad\nKORVANT_DOTENV_B=2\n");
  // The bad line sits between two good ones; since neither good one ends up set, the file is
  // rejected as a whole before any variable is applied.
  EXPECT_FALSE(LoadDotenv((dir_.path() / ".env").string()).ok());
  EXPECT_EQ(std::getenv("KORVANT_DOTENV_A"), nullptr);
  EXPECT_EQ(std::getenv("KORVANT_DOTENV_B"), nullptr);
}

TEST_F(LoadDotenvTest, MissingFileIsNotFound) {
  // A missing file reports the kNotFound code rather than a generic failure.
  Status st = LoadDotenv((dir_.path() / "absent.env").string());
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrorCode::kNotFound));
}

}  // namespace
}  // namespace korvant
