/*
 * Pins ParseDecimal to signed 64-bit decimal text with an optional sign and leading zeros, but no
 * white space or exponent. It also pins the error text: the strconv.Atoi prefix, the quoted input,
 * then either invalid syntax or value out of range.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

namespace korvant {
namespace {

TEST(ParseDecimalTest, KnownAnswers) {
  struct Case {
    const char* in;
    std::int64_t want;
    const char* error;  // nullptr: success
  } cases[] = {
      {"2024", 2024, nullptr},
      {"02024", 2024, nullptr},
      {"+7", 7, nullptr},
      {"-0", 0, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "strconv.Atoi: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0,
       "strconv.Atoi: parsing \"-9223372036854775809\": value out of range"},
      {"abc", 0, "strconv.Atoi: parsing \"abc\": invalid syntax"},
      {"", 0, "strconv.Atoi: parsing \"\": invalid syntax"},
      {"-", 0, "strconv.Atoi: parsing \"-\": invalid syntax"},
      {" 2024", 0, "strconv.Atoi: parsing \" 2024\": invalid syntax"},
      {"20 24", 0, "strconv.Atoi: parsing \"20 24\": invalid syntax"},
      {"1e3", 0, "strconv.Atoi: parsing \"1e3\": invalid syntax"},
  };
  // Successes compare the value; failures compare only the message, and want is unused there.
  for (const auto& c : cases) {
    auto got = ParseDecimal(c.in);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// ParseDecimalInt uses the same message format but a 32-bit range: 2147483648 is one past
// INT32_MAX, while INT32_MIN itself parses.
TEST(ParseDecimalTest, IntRange) {
  EXPECT_EQ(*ParseDecimalInt("-2147483648"), INT32_MIN);
  auto big = ParseDecimalInt("2147483648");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "strconv.Atoi: parsing \"2147483648\": value out of range");
}

}  // namespace
}  // namespace korvant
