/*
 * Formats and parses ZonedTime values by layouts written with the reference time's numbers.
 * chunks() splits a layout into literal runs and elements, and layoutChunks() keeps that split for
 * the two RFC 3339 layouts. FormatTime turns the instant into calendar fields at its own offset
 * with civilAt, then appends one piece per chunk. ParseTime walks the same chunks over the text
 * and collects fields. It then checks ranges, trailing text and month length, and subtracts the
 * written offset from the local fields to get the instant.
 */
#include "platform/timefmt.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace korvant {

namespace {

using std::chrono::days;

using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kNanosPerSecond = 1'000'000'000;

// One kind of layout chunk; the trailing comments show the layout text for each. The six zone
// kinds differ in whether UTC is written as Z, whether minutes follow the hour, and whether a
// colon separates them.
enum class Elem {
  kLiteral,
  kYear,        // 2006
  kMonth,       // 01
  kDay,         // 02
  kHour,        // 15
  kMinute,      // 04
  kSecond,      // 05
  kFracFixed,   // .000
  kFracTrimmed, // .999
  kZoneZColon,  // Z07:00
  kZoneZ,       // Z0700
  kZoneZHour,   // Z07
  kZoneColon,   // -07:00
  kZone,        // -0700
  kZoneHour,    // -07
};

// text is a view into the layout itself, so a Chunk is only valid while that layout string lives.
// digits counts the 0s or 9s after the separator for fraction elements and is 0 otherwise, e.g.
// ".000" gives 3.
struct Chunk {
  Elem elem;
  std::string_view text; // the layout text of this chunk
  int digits = 0;        // fraction digits
};

// substr clamps the length, so a pattern running past the end compares unequal instead of
// throwing; i itself must not exceed s.size().
bool startsWith(std::string_view s, std::size_t i, std::string_view p) {
  return s.substr(i, p.size()) == p;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The element starting at layout[i], if any.
std::optional<Chunk> elementAt(std::string_view layout, std::size_t i) {
  struct Named {
    std::string_view text;
    Elem elem;
  };
  // Longer forms first, so Z07:00 wins over Z07.
  static constexpr std::array<Named, 12> kNamed = {{
      {"2006", Elem::kYear},
      {"01", Elem::kMonth},
      {"02", Elem::kDay},
      {"15", Elem::kHour},
      {"04", Elem::kMinute},
      {"05", Elem::kSecond},
      {"Z07:00", Elem::kZoneZColon},
      {"Z0700", Elem::kZoneZ},
      {"Z07", Elem::kZoneZHour},
      {"-07:00", Elem::kZoneColon},
      {"-0700", Elem::kZone},
      {"-07", Elem::kZoneHour},
  }};
  // The first table entry that matches wins. At the start of "2006-01-02" the year matches before
  // "01" or "02" can be seen inside it, giving Year, "-", Month, "-", Day.
  for (const auto& n : kNamed) {
    if (startsWith(layout, i, n.text))
      return Chunk{n.elem, layout.substr(i, n.text.size())};
  }
  // A fraction is '.' or ',' followed by a run of one repeated digit, 0 or 9. A run followed by a
  // different digit is no fraction: ".999" gives kFracTrimmed with 3 digits, but in ".990" the
  // separator stays literal.
  char c = layout[i];
  if ((c == '.' || c == ',') && i + 1 < layout.size() &&
      (layout[i + 1] == '0' || layout[i + 1] == '9')) {
    char d = layout[i + 1];
    std::size_t j = i + 1;
    while (j < layout.size() && layout[j] == d)
      ++j;
    if (j == layout.size() || !isDigit(layout[j])) {
      return Chunk{d == '0' ? Elem::kFracFixed : Elem::kFracTrimmed, layout.substr(i, j - i),
                   static_cast<int>(j - i - 1)};
    }
  }
  return std::nullopt;
}

// Splits a layout into literal runs and elements.
std::vector<Chunk> chunks(std::string_view layout) {
  std::vector<Chunk> out;
  std::size_t lit_start = 0;
  std::size_t i = 0;
  // Bytes that start no element build up the pending literal from lit_start, which is flushed just
  // before each element and once after the loop. An empty layout gives no chunks.
  while (i < layout.size()) {
    auto el = elementAt(layout, i);
    if (!el) {
      ++i;
      continue;
    }
    if (i > lit_start)
      out.push_back({Elem::kLiteral, layout.substr(lit_start, i - lit_start)});
    out.push_back(*el);
    i += el->text.size();
    lit_start = i;
  }
  if (layout.size() > lit_start)
    out.push_back({Elem::kLiteral, layout.substr(lit_start)});
  return out;
}

// The chunks of a layout; the stored forms are split once per process, as
// every stored date passes through them.
const std::vector<Chunk>& layoutChunks(std::string_view layout, std::vector<Chunk>& scratch) {
  static const std::vector<Chunk> kRfc = chunks(kRFC3339);
  static const std::vector<Chunk> kRfcNano = chunks(kRFC3339Nano);
  if (layout == kRFC3339) return kRfc;
  if (layout == kRFC3339Nano) return kRfcNano;
  scratch = chunks(layout);
  return scratch;
}

// The quoting of time parse errors: ASCII as is (with " and \ escaped), every
// other byte as \xhh.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    // Control bytes are escaped as well as non-ASCII ones; a tab becomes \x09.
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      if (c == '"' || c == '\\')
        out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Zero-pads the magnitude to width digits after any minus sign and never truncates: 7 at width 2
// gives "07", -5 at width 4 gives "-0005", 12345 at width 4 stays "12345".
void appendPadded(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width)
    out.append(width - digits.size(), '0');
  out += digits;
}

struct Civil {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// Integer division truncates toward zero, so the remainder is moved into 0..86399 to get floor
// division. Local second -1 becomes day -1 and remainder 86399, that is 1969-12-31 23:59:59. The
// day count goes through the chrono calendar; the time of day comes from the remainder.
Civil civilAt(sys_seconds instant, int offset) {
  int64_t local = instant.time_since_epoch().count() + offset;
  int64_t day_count = local / kSecondsPerDay;
  int64_t rem = local % kSecondsPerDay;
  if (rem < 0) {
    rem += kSecondsPerDay;
    --day_count;
  }
  std::chrono::year_month_day ymd{sys_days{days{day_count}}};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(rem / 3600),
          static_cast<int>(rem / 60 % 60),
          static_cast<int>(rem % 60)};
}

// Only whole minutes are written, so any leftover seconds of the offset are dropped. Offset -19800
// gives 330 minutes: "-05:30" for colon forms, "-0530" without a colon, "-05" hour only. Offset 0
// gives "Z" in the Z forms and "+00:00" otherwise.
void appendZone(std::string& out, Elem elem, int offset) {
  bool z_form = elem == Elem::kZoneZColon || elem == Elem::kZoneZ || elem == Elem::kZoneZHour;
  if (z_form && offset == 0) {
    out += 'Z';
    return;
  }
  int abs_minutes = (offset < 0 ? -offset : offset) / 60;
  out += offset < 0 ? '-' : '+';
  appendPadded(out, abs_minutes / 60, 2);
  if (elem == Elem::kZoneZHour || elem == Elem::kZoneHour)
    return;
  if (elem == Elem::kZoneZColon || elem == Elem::kZoneColon)
    out += ':';
  appendPadded(out, abs_minutes % 60, 2);
}

// nanos is first padded to nine digits. A fixed fraction writes the layout's separator and exactly
// digits places, with zeros past the ninth. A trimmed one drops trailing zeros and leaves out the
// separator when none remain. For nanos 120000000, ".999" gives ".12" and ".000" gives ".120"; for
// nanos 0, ".999" writes nothing.
void appendFraction(std::string& out, const Chunk& c, int nanos) {
  std::string nine;
  appendPadded(nine, nanos, 9);
  if (c.elem == Elem::kFracFixed) {
    out += c.text[0];
    out += nine.substr(0, std::min<std::size_t>(c.digits, 9));
    if (c.digits > 9)
      out.append(c.digits - 9, '0');
    return;
  }
  std::string_view digits = std::string_view(nine).substr(0, std::min(c.digits, 9));
  while (!digits.empty() && digits.back() == '0')
    digits.remove_suffix(1);
  if (digits.empty())
    return;
  out += c.text[0];
  out += digits;
}

// Uses the chrono last-day-of-month, so leap years count: daysIn(2024, 2) is 29 and daysIn(2023,
// 2) is 28. ParseTime only calls it once month is known to be 1..12.
int daysIn(int year, int month) {
  return static_cast<int>(static_cast<unsigned>(std::chrono::year_month_day_last{
      std::chrono::year{year}, std::chrono::month_day_last{std::chrono::month(
                                   month)}}.day()));
}

// Reads exactly n digits from value at pos.
std::optional<int> fixedDigits(std::string_view value, std::size_t pos, int n) {
  // Fails when fewer than n bytes remain or any of them is not an ASCII digit; no sign or spaces
  // are accepted.
  if (value.size() < pos + n)
    return std::nullopt;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = value[pos + k];
    if (!isDigit(c))
      return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Reads a fraction: value[pos] is '.' or ',', followed by n digits; digits
// beyond the ninth are ignored.
int fractionNanos(std::string_view value, std::size_t pos, std::size_t n) {
  int ns = 0;
  // Pads to nine places: ".5" (n 1) gives 500000000, and ".123456789123" uses only its first nine
  // digits. The caller must have checked that n digits follow pos.
  std::size_t used = std::min<std::size_t>(n, 9);
  for (std::size_t k = 0; k < used; ++k)
    ns = ns * 10 + (value[pos + 1 + k] - '0');
  for (std::size_t k = used; k < 9; ++k)
    ns *= 10;
  return ns;
}

} // namespace

ZonedTime ZonedTime::FromSys(SysTime t, int offset) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Floor division again keeps nanos within 0..999999999 before the epoch: -1 ns gives secs -1 and
  // nanos 999999999.
  int64_t secs = ns / kNanosPerSecond;
  int64_t rem = ns % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    --secs;
  }
  ZonedTime z;
  z.seconds = sys_seconds{std::chrono::seconds{secs}};
  z.nanos = static_cast<int>(rem);
  z.offset_seconds = offset;
  return z;
}

ZonedTime ZonedTime::FromDay(std::chrono::year_month_day day) {
  ZonedTime z;
  z.seconds = sys_seconds{sys_days{day}};
  return z;
}

SysTime ZonedTime::ToSys() const {
  return SysTime{std::chrono::duration_cast<SysTime::duration>(seconds.time_since_epoch() +
                                                               std::chrono::nanoseconds{nanos})};
}

// Only the offset changes, so Equal still holds against the original while operator== does not.
ZonedTime ZonedTime::In(int offset) const {
  ZonedTime z = *this;
  z.offset_seconds = offset;
  return z;
}

// nanos always counts forward from seconds, so clearing it moves the time toward the past even
// before 1970.
ZonedTime ZonedTime::Truncated() const {
  ZonedTime z = *this;
  z.nanos = 0;
  return z;
}

// The day depends on the offset: 2024-01-01T23:30:00Z shown at +3600 is 00:30 on 2024-01-02.
std::chrono::year_month_day ZonedTime::Day() const {
  Civil c = civilAt(seconds, offset_seconds);
  return std::chrono::year{c.year} / std::chrono::month(c.month) / std::chrono::day(c.day);
}

int ZonedTime::Year() const {
  return civilAt(seconds, offset_seconds).year;
}

std::string FormatTime(const ZonedTime& t, std::string_view layout) {
  // Calendar fields are computed once at t's own offset. Every zone element falls to the default
  // case. Years above 9999 print more than four digits. Example: kRFC3339 for 07:08:09 on
  // 2024-03-05 at +3600 gives "2024-03-05T07:08:09+01:00".
  Civil c = civilAt(t.seconds, t.offset_seconds);
  std::string out;
  out.reserve(layout.size() + 8);
  std::vector<Chunk> scratch;
  for (const Chunk& ch : layoutChunks(layout, scratch)) {
    switch (ch.elem) {
    case Elem::kLiteral:
      out += ch.text;
      break;
    case Elem::kYear:
      appendPadded(out, c.year, 4);
      break;
    case Elem::kMonth:
      appendPadded(out, c.month, 2);
      break;
    case Elem::kDay:
      appendPadded(out, c.day, 2);
      break;
    case Elem::kHour:
      appendPadded(out, c.hour, 2);
      break;
    case Elem::kMinute:
      appendPadded(out, c.minute, 2);
      break;
    case Elem::kSecond:
      appendPadded(out, c.second, 2);
      break;
    case Elem::kFracFixed:
    case Elem::kFracTrimmed:
      appendFraction(out, ch, t.nanos);
      break;
    default:
      appendZone(out, ch.elem, t.offset_seconds);
      break;
    }
  }
  return out;
}

std::string FormatRFC3339(const ZonedTime& t) {
  return FormatTime(t, kRFC3339);
}
std::string FormatRFC3339Nano(const ZonedTime& t) {
  return FormatTime(t, kRFC3339Nano);
}

Result<ZonedTime> ParseTime(std::string_view layout, std::string_view text) {
  auto cannot = [&](std::string_view rest, std::string_view elem) {
    return Error("parsing time " + quote(text) + " as " + quote(layout) + ": cannot parse " +
                 quote(rest) + " as " + quote(elem));
  };
  auto outOfRange = [&](std::string_view what) {
    return Error("parsing time " + quote(text) + ": " + std::string(what) + " out of range");
  };

  // Fields the layout lacks keep these values, so kDateOnly text parses as midnight UTC of that
  // day.
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  int offset = 0;
  // Only the first out-of-range field is kept. It is reported after the whole text has been read,
  // so a syntax error later in the text wins over an earlier range problem.
  const char* range_error = nullptr;
  std::size_t pos = 0;
  std::vector<Chunk> scratch;
  const std::vector<Chunk>& parts = layoutChunks(layout, scratch);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Chunk& ch = parts[k];
    std::string_view rest = text.substr(pos);
    // A value outside lo..hi still counts as parsed and advances pos; it is only noted as a range
    // error. Month "13" is stored, and the parse later fails with "month out of range".
    auto two = [&](int& field, const char* name, int lo, int hi) -> bool {
      auto v = fixedDigits(text, pos, 2);
      if (!v)
        return false;
      field = *v;
      if ((field < lo || field > hi) && range_error == nullptr)
        range_error = name;
      pos += 2;
      return true;
    };
    switch (ch.elem) {
    case Elem::kLiteral:
      if (rest.substr(0, ch.text.size()) != ch.text)
        return cannot(rest, ch.text);
      pos += ch.text.size();
      break;
    case Elem::kYear: {
      // Exactly four digits, so early years need zero padding such as "0001".
      auto v = fixedDigits(text, pos, 4);
      if (!v)
        return cannot(rest, ch.text);
      year = *v;
      pos += 4;
      break;
    }
    case Elem::kMonth:
      if (!two(month, "month", 1, 12))
        return cannot(rest, ch.text);
      break;
    case Elem::kDay:
      if (!two(day, "day", 1, 31))
        return cannot(rest, ch.text);
      break;
    case Elem::kHour:
      if (!two(hour, "hour", 0, 23))
        return cannot(rest, ch.text);
      break;
    case Elem::kMinute:
      if (!two(minute, "minute", 0, 59))
        return cannot(rest, ch.text);
      break;
    case Elem::kSecond: {
      if (!two(second, "second", 0, 59))
        return cannot(rest, ch.text);
      // A fraction may follow the seconds even when the layout has none.
      bool layout_has_fraction = k + 1 < parts.size() && (parts[k + 1].elem == Elem::kFracFixed ||
                                                          parts[k + 1].elem == Elem::kFracTrimmed);
      // Under kRFC3339, text "…:05.25Z" reads ".25" here as 250000000 nanos, and the zone element
      // then reads "Z".
      if (!layout_has_fraction && pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') &&
          isDigit(text[pos + 1])) {
        std::size_t n = 0;
        while (pos + 1 + n < text.size() && isDigit(text[pos + 1 + n]))
          ++n;
        nanos = fractionNanos(text, pos, n);
        pos += 1 + n;
      }
      break;
    }
    case Elem::kFracFixed: {
      // Needs the separator plus exactly the layout's digit count. Fewer digits or a non-digit
      // fails, and any digits beyond are left for the next chunk.
      std::size_t n = static_cast<std::size_t>(ch.digits);
      if (rest.size() < n + 1 || (rest[0] != '.' && rest[0] != ','))
        return cannot(rest, ch.text);
      for (std::size_t d = 1; d <= n; ++d) {
        if (!isDigit(rest[d]))
          return cannot(rest, ch.text);
      }
      nanos = fractionNanos(text, pos, n);
      pos += n + 1;
      break;
    }
    case Elem::kFracTrimmed: {
      // An absent fraction is accepted, leaves nanos 0 and consumes nothing; otherwise every
      // following digit is taken.
      if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ',') || !isDigit(rest[1]))
        break;
      std::size_t n = 0;
      while (1 + n < rest.size() && isDigit(rest[1 + n]))
        ++n;
      nanos = fractionNanos(text, pos, n);
      pos += 1 + n;
      break;
    }
    default: {
      bool z_form =
          ch.elem == Elem::kZoneZColon || ch.elem == Elem::kZoneZ || ch.elem == Elem::kZoneZHour;
      if (z_form && !rest.empty() && rest[0] == 'Z') {
        offset = 0;
        pos += 1;
        break;
      }
      bool colon = ch.elem == Elem::kZoneZColon || ch.elem == Elem::kZoneColon;
      bool hour_only = ch.elem == Elem::kZoneZHour || ch.elem == Elem::kZoneHour;
      // Beyond "Z" in the Z forms, the text needs a sign and the form's exact length: 3 bytes for
      // -07, 5 for -0700, 6 for -07:00. "+05:30" gives 19800 and "-00:30" gives -1800.
      std::size_t len = hour_only ? 3 : (colon ? 6 : 5);
      if (rest.size() < len || (rest[0] != '+' && rest[0] != '-'))
        return cannot(rest, ch.text);
      auto hh = fixedDigits(rest, 1, 2);
      std::optional<int> mm = 0;
      if (!hour_only) {
        if (colon && rest[3] != ':')
          return cannot(rest, ch.text);
        mm = fixedDigits(rest, colon ? 4 : 3, 2);
      }
      if (!hh || !mm)
        return cannot(rest, ch.text);
      // Offset hours up to 24 are accepted.
      if (*hh > 24 && range_error == nullptr)
        range_error = "time zone offset hour";
      if (*mm > 59 && range_error == nullptr)
        range_error = "time zone offset minute";
      offset = (*hh * 3600 + *mm * 60) * (rest[0] == '-' ? -1 : 1);
      pos += len;
      break;
    }
    }
  }
  if (range_error != nullptr)
    return outOfRange(range_error);
  if (pos < text.size()) {
    return Error("parsing time " + quote(text) + ": extra text: " + quote(text.substr(pos)));
  }
  // The day was only checked against 1..31, so month length is checked here: "2023-02-29" fails
  // with "day out of range".
  if (day > daysIn(year, month))
    return outOfRange("day");

  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month(month),
                                  std::chrono::day(day)};
  // The local fields are first counted as if they were UTC, then the offset is subtracted.
  // "2024-01-01T01:00:00+01:00" is the instant 00:00Z, stored with offset 3600 so that formatting
  // gives back the same text.
  int64_t local =
      sys_seconds{sys_days{ymd}}.time_since_epoch().count() + hour * 3600 + minute * 60 + second;
  ZonedTime z;
  z.seconds = sys_seconds{std::chrono::seconds{local - offset}};
  z.nanos = nanos;
  z.offset_seconds = offset;
  return z;
}

Result<ZonedTime> ParseRFC3339(std::string_view text) {
  return ParseTime(kRFC3339, text);
}

int LocalOffsetSeconds(SysTime t) {
  // localtime_r does not re-read TZ by itself; read it once per process.
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr)
    return 0;
  // tm_gmtoff is seconds east of UTC, the same sign as offset_seconds. A failed conversion falls
  // back to 0, that is UTC.
  return static_cast<int>(local.tm_gmtoff);
}

ZonedTime LocalTime(SysTime t) {
  return ZonedTime::FromSys(t, LocalOffsetSeconds(t));
}

} // namespace korvant
