/*
 * Parses an optional sign and decimal digits into a 64-bit integer and reports failures with
 * Go-style error texts that quote the whole input. ParseDecimalInt reuses that parse and then
 * narrows the result to int.
 */
#include "platform/decimal.h"

#include <limits>
#include <string>

#include "platform/strings.h"

namespace korvant {
namespace {

// GoQuote puts the entire input text into the message, so the text shown is always what the caller
// passed, sign included.
Error syntaxError(std::string_view text) {
  return Error("strconv.Atoi: parsing " + GoQuote(text) + ": invalid syntax");
}
Error rangeError(std::string_view text) {
  return Error("strconv.Atoi: parsing " + GoQuote(text) + ": value out of range");
}

}  // namespace

Result<std::int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Inputs such as "", "+" and "-" end up here as syntax errors.
  if (digits.empty()) return syntaxError(text);
  // Accumulated as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return syntaxError(text);
    const int d = c - '0';
    // The test runs before the multiply, so value*10 - d can never pass INT64_MIN. Scanning goes
    // on after an overflow, so "99999999999999999999x" is still reported as a syntax error and not
    // as out of range.
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) overflow = true;
    if (!overflow) value = value * 10 - d;
  }
  if (overflow) return rangeError(text);
  if (!negative) {
    // "9223372036854775808" builds up to INT64_MIN, which has no positive counterpart.
    if (value == std::numeric_limits<std::int64_t>::min()) return rangeError(text);
    value = -value;
  }
  return value;
}

Result<int> ParseDecimalInt(std::string_view text) {
  auto value = ParseDecimal(text);
  // The error is passed through unchanged, so its text matches what ParseDecimal gives for the
  // same input.
  if (!value.ok()) return value.error();
  if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return rangeError(text);
  }
  return static_cast<int>(*value);
}

}  // namespace korvant
