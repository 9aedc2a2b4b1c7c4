/*
 * Parses typed amounts into integer minor units (hundredths) and formats integer amounts for
 * display. Parsing first trims ASCII and multi-byte UTF-8 white space at both ends, then takes an
 * optional sign, a whole part and at most two decimals, and checks each part for overflow before
 * combining them. ValueString writes minor units with comma grouping and a detached two-digit
 * fraction. DanishInt writes whole numbers with dot grouping. Both show negatives in parentheses.
 */
#include "books/amounts.h"

#include <cstdio>
#include <limits>

namespace korvant::books {
namespace {

// The largest whole part whose value times 100 still fits in int64.
constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / 100;

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Unicode white space beyond ASCII that may surround a pasted amount:
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t unicodeSpaceAt(std::string_view s, std::size_t i) {
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (i < s.size() && isSpace(u(i))) return 1;
  if (i + 1 < s.size() && u(i) == 0xC2 && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  if (i + 2 < s.size()) {
    unsigned a = u(i), b = u(i + 1), c = u(i + 2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
      return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
  }
  return 0;
}

// Tries sequences of 1, 2 and 3 bytes ending at end, and returns the first length that forms a
// complete white-space character. For "5" followed by the two-byte no-break space, the one-byte
// try fails and the two-byte try returns 2.
std::size_t unicodeSpaceBefore(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (unicodeSpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t b = 0;
  while (std::size_t n = unicodeSpaceAt(s, b)) b += n;
  std::size_t e = s.size();
  // Trimming stops at b, so a string of white space only trims to empty.
  while (e > b) {
    std::size_t n = unicodeSpaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

// Decimal digits only, into a signed 64-bit value; Go's strconv.ParseInt
// message shapes are kept for the wrapped cause.
Result<std::int64_t> parseDigits(std::string_view s) {
  std::string quoted = "\"" + std::string(s) + "\"";
  if (s.empty()) return Error("strconv.ParseInt: parsing " + quoted + ": invalid syntax");
  std::int64_t v = 0;
  bool overflow = false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') {
      return Error("strconv.ParseInt: parsing " + quoted + ": invalid syntax");
    }
    int d = ch - '0';
    // Checks before multiplying, so v never overflows. On overflow the scan goes on, so a later
    // non-digit still reports invalid syntax instead of out of range.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
      overflow = true;
    } else {
      v = v * 10 + d;
    }
  }
  if (overflow) return Error("strconv.ParseInt: parsing " + quoted + ": value out of range");
  return v;
}

std::string groupWith(std::string_view digits, char sep) {
  std::string out;
  std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Puts a separator before every position whose remaining digit count is a multiple of three,
    // e.g. "1234567" becomes "1,234,567".
    if (i != 0 && (n - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

std::string magnitudeDigits(std::int64_t v) {
  // The magnitude of INT64_MIN does not fit a signed integer.
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return std::to_string(m);
}

}  // namespace

Result<std::int64_t> parseAmountToMinorUnits(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.empty()) return Error("empty amount");
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) return Error("invalid amount");

  // Only the first dot splits the text. "1.2.3" leaves "2.3" as the fraction and fails the length
  // check; "1.2." fails the digit parse.
  std::string_view whole = s;
  std::string frac = "00";
  if (auto dot = s.find('.'); dot != std::string_view::npos) {
    whole = s.substr(0, dot);
    frac = std::string(s.substr(dot + 1));
  }
  if (frac.size() > 2) return Error("too many decimal places");
  // Pads to exactly two digits: ".5" means 50 hundredths, and "1." with an empty fraction becomes
  // "00".
  frac.resize(2, '0');
  // An empty whole part counts as zero, so ".5" parses to 50.
  std::string whole_text = whole.empty() ? "0" : std::string(whole);

  auto w = parseDigits(whole_text);
  if (!w.ok()) return Error::Wrap("invalid amount", w.error());
  auto f = parseDigits(frac);
  if (!f.ok()) return Error::Wrap("invalid amount", f.error());

  if (*w > kMaxWhole) return Error("amount out of range");
  // whole <= kMaxWhole, so whole*100 cannot overflow; check the addition.
  if (*w * 100 > std::numeric_limits<std::int64_t>::max() - *f) return Error("amount out of range");
  std::int64_t v = *w * 100 + *f;
  // Example: " -1.5 " trims, takes the sign, and gives whole 1 and fraction "50", so 1 * 100 + 50
  // = 150, returned as -150.
  return negative ? -v : v;
}

std::string ValueString(std::int64_t v) {
  // Zero has its own placeholder and never goes through the grouping below.
  if (v == 0) return "__ .__";
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::uint64_t whole = m / 100;
  unsigned frac = static_cast<unsigned>(m % 100);
  // A whole part of zero is left out entirely, so 5 prints " .05"; 123456 prints "1,234 .56".
  std::string out = whole == 0 ? "" : groupWith(std::to_string(whole), ',');
  char buf[8];
  std::snprintf(buf, sizeof buf, " .%02u", frac);
  out += buf;
  if (v < 0) return "(" + out + ")";
  return out;
}

std::string groupThousands(std::string_view s) {
  // Strings shorter than four characters are returned unchanged; "1234" becomes "1.234".
  if (s.size() < 4) return std::string(s);
  return groupWith(s, '.');
}

// Groups the magnitude with dots and puts negatives in parentheses, e.g. -1234567 gives
// "(1.234.567)".
std::string DanishInt(std::int64_t n) {
  std::string grouped = groupThousands(magnitudeDigits(n));
  if (n < 0) return "(" + grouped + ")";
  return grouped;
}

}  // namespace korvant::books
