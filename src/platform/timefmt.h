// Points in time that keep their zone offset, and their text forms.
//
// Stored dates are RFC 3339 texts whose offset matters: the event log hashes
// the text as written, and a date read back must format to the same bytes.
// So a ZonedTime is an instant plus the offset it is shown in.
//
// Invariants:
//   1. `seconds` is the instant in whole seconds since the Unix epoch (UTC);
//      `nanos` is 0..999'999'999 past it. Seconds and nanoseconds are kept
//      apart so that the zero time (year 1) is representable.
//   2. `offset_seconds` only changes how the instant is shown, never which
//      instant it is.
//   3. A default-constructed ZonedTime is the zero time, 0001-01-01T00:00:00Z,
//      meaning "no time given".
//
// Layouts use the reference time Mon Jan 2 15:04:05 2006 -07:00 and support
// this subset of its elements:
//   2006 year (four digits), 01 month, 02 day, 15 hour, 04 minute, 05 second,
//   .000… / .999… fraction (fixed / trailing zeros dropped),
//   Z07:00 -07:00 Z0700 -0700 Z07 -07 zone offset ("Z" forms write Z for UTC).
// Everything else is literal text. When parsing, a fraction of any length may
// follow the seconds even if the layout has none; a layout without a zone
// element gives UTC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"

namespace korvant {

inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
// RFC 3339 with a space between date and time.
inline constexpr std::string_view kRFC3339Space = "2006-01-02 15:04:05Z07:00";
// Date and time without a zone (SQLite's CURRENT_TIMESTAMP form), read as UTC.
inline constexpr std::string_view kDateTimeNoZone = "2006-01-02 15:04:05";
// Day/month/four-digit year, read as midnight UTC.
inline constexpr std::string_view kDayMonthYear = "02/01/2006";
inline constexpr std::string_view kDateOnly = "2006-01-02";

inline constexpr std::chrono::sys_seconds kZeroTimeSeconds{
    std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

struct ZonedTime {
  std::chrono::sys_seconds seconds = kZeroTimeSeconds;
  int nanos = 0;
  int offset_seconds = 0;

  // The instant t shown at the given offset.
  static ZonedTime FromSys(SysTime t, int offset_seconds = 0);
  // Midnight UTC of a calendar day.
  static ZonedTime FromDay(std::chrono::year_month_day day);

  // Only for instants within about 292 years of 1970 (the range of SysTime).
  SysTime ToSys() const;

  bool IsZero() const { return seconds == kZeroTimeSeconds && nanos == 0; }
  // The same instant shown at another offset.
  ZonedTime In(int offset) const;
  ZonedTime Utc() const { return In(0); }
  // Drops the fraction of a second.
  ZonedTime Truncated() const;

  // Calendar day and year as shown at this value's own offset.
  std::chrono::year_month_day Day() const;
  int Year() const;

  // Instant comparisons; the offset is ignored.
  bool Equal(const ZonedTime& o) const { return seconds == o.seconds && nanos == o.nanos; }
  bool Before(const ZonedTime& o) const {
    return seconds < o.seconds || (seconds == o.seconds && nanos < o.nanos);
  }

  // Field-wise: the same instant shown at the same offset.
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// Formats t at its own offset following layout.
std::string FormatTime(const ZonedTime& t, std::string_view layout);
// "2006-01-02T15:04:05Z07:00" at t's own offset.
std::string FormatRFC3339(const ZonedTime& t);
// As above with up to nine fractional digits, trailing zeros dropped.
std::string FormatRFC3339Nano(const ZonedTime& t);

// Parses text following layout, keeping the offset written in it. Errors read
// like `parsing time "x" as "2006-01-02": cannot parse "x" as "2006"`.
Result<ZonedTime> ParseTime(std::string_view layout, std::string_view text);
Result<ZonedTime> ParseRFC3339(std::string_view text);

// The server's local zone offset at instant t (from the TZ setting).
int LocalOffsetSeconds(SysTime t);
// t shown in the server's local zone.
ZonedTime LocalTime(SysTime t);

} // namespace korvant
