// Known-answer tables for amount parsing and the two display forms.
#include "books/amounts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace korvant::books {
namespace {

// Maps input text to the expected minor units, where 12.34 is 1234.
struct ParseOk {
  std::string input;
  std::int64_t minor_units;
};

TEST(ParseAmountTest, AcceptedAmounts) {
  // The accepted inputs cover at most two decimals, an optional sign, an empty whole or fraction
  // part, leading zeros, and ASCII or Unicode spaces around the number. The limits are
  // ±9223372036854775807 minor units.
  const ParseOk cases[] = {
      {"12.34", 1234},
      {"12.5", 1250},
      {"12", 1200},
      {"12.", 1200},
      {".75", 75},
      {"-0.5", -50},
      {"+3", 300},
      {" \t7.1 \n", 710},
      {"\xc2\xa0" "7.1\xe2\x80\x83", 710},  // no-break space, em space
      {"0.5", 50},
      {"007.10", 710},
      {"-0", 0},
      {"92233720368547758.07", std::numeric_limits<std::int64_t>::max()},
      {"-92233720368547758.07", -std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    auto got = parseAmountToMinorUnits(c.input);
    ASSERT_TRUE(got.ok()) << c.input << ": " << got.error().message();
    EXPECT_EQ(*got, c.minor_units) << c.input;
  }
}

// Describes a rejection by the expected message and by whether that message wraps a cause.
struct ParseErr {
  std::string input;
  std::string message_prefix;
  bool wrapped;  // "invalid amount: <cause>" rather than the bare message
};

// The text is split at the first dot. "1.2.3" leaves the fraction "2.3", which has three places,
// while "1.2." leaves "2.", which fails as a number. "...58.08" is one minor unit past the maximum
// and reports out of range, but a whole part of twenty digits already fails while being read and
// comes back wrapped.
TEST(ParseAmountTest, RejectedAmounts) {
  const ParseErr cases[] = {
      {"", "empty amount", false},
      {"   ", "empty amount", false},
      {"-", "invalid amount", false},
      {"+", "invalid amount", false},
      {"1.234", "too many decimal places", false},
      {"1.2.3", "too many decimal places", false},
      {"1.2.", "invalid amount: ", true},
      {"1,50", "invalid amount: ", true},
      {"--5", "invalid amount: ", true},
      {"+-5", "invalid amount: ", true},
      {"1.-5", "invalid amount: ", true},
      {"1.+5", "invalid amount: ", true},
      {"1 000", "invalid amount: ", true},
      {"kr 5", "invalid amount: ", true},
      {"5-", "invalid amount: ", true},
      {"92233720368547758.08", "amount out of range", false},
      {"92233720368547759", "amount out of range", false},
      {"99999999999999999999", "invalid amount: ", true},
  };
  for (const auto& c : cases) {
    auto got = parseAmountToMinorUnits(c.input);
    // If parsing succeeds against expectation, the value is printed to help debugging.
    ASSERT_FALSE(got.ok()) << c.input << " gave " << *got;
    const std::string& msg = got.error().message();
    if (c.wrapped) {
      // rfind(prefix, 0) == 0 means the message starts with the prefix; the size check requires
      // cause text after it, and the cause must be attached.
      EXPECT_EQ(msg.rfind(c.message_prefix, 0), 0u) << c.input << ": " << msg;
      EXPECT_GT(msg.size(), c.message_prefix.size()) << c.input;
      EXPECT_NE(got.error().cause(), nullptr) << c.input;
    } else {
      EXPECT_EQ(msg, c.message_prefix) << c.input;
    }
  }
}

TEST(ParseAmountTest, WrappedCauseNamesTheOffendingText) {
  auto fraction = parseAmountToMinorUnits("1.2.");
  ASSERT_FALSE(fraction.ok());
  // The quoted fraction "2." shows that the message names the part that failed.
  EXPECT_NE(fraction.error().message().find("\"2.\""), std::string::npos)
      << fraction.error().message();
  // The whole part is examined first.
  auto both = parseAmountToMinorUnits("x.y");
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().message().find("\"x\""), std::string::npos) << both.error().message();
}

TEST(ValueStringTest, KnownAnswers) {
  // Commas group the thousands, a space comes before the cents, and an amount under 100 has an
  // empty whole part. Negatives go in parentheses, and zero has its own form. The minimum ends in
  // .08 because its size is one more than the maximum's.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "__ .__"},
      {1, " .01"},
      {5, " .05"},
      {99, " .99"},
      {100, "1 .00"},
      {1050, "10 .50"},
      {123456, "1,234 .56"},
      {1000000, "10,000 .00"},
      {100000000, "1,000,000 .00"},
      {-7, "( .07)"},
      {-250, "(2 .50)"},
      {-123456, "(1,234 .56)"},
      {std::numeric_limits<std::int64_t>::max(), "92,233,720,368,547,758 .07"},
      {std::numeric_limits<std::int64_t>::min(), "(92,233,720,368,547,758 .08)"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(ValueString(v), text) << v;
  }
}

TEST(DanishIntTest, KnownAnswers) {
  // Dots group the thousands and negatives go in parentheses. C++ division truncates toward zero,
  // so -150 / 100 is -1, shown "(1)", and -50 / 100 is 0, with no parentheses.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.000"},
      {10000, "10.000"},
      {123456, "123.456"},
      {1234567, "1.234.567"},
      {-5, "(5)"},
      {-1234567, "(1.234.567)"},
      {-150 / 100, "(1)"},
      {-50 / 100, "0"},
      {std::numeric_limits<std::int64_t>::min(), "(9.223.372.036.854.775.808)"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(DanishInt(v), text) << v;
  }
}

TEST(GroupThousandsTest, GroupsFromTheRight) {
  // Works on digit text and counts from the right, so "1234567" becomes "1.234.567"; text of three
  // digits or fewer is unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"1", "1"},           {"123", "123"},
      {"1234", "1.234"},  {"123456", "123.456"}, {"1234567", "1.234.567"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(groupThousands(in), out) << in;
  }
}

}  // namespace
}  // namespace korvant::books
