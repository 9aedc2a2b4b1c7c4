/*
 * Checks formatting and parsing of ZonedTime, an instant paired with a UTC offset in seconds,
 * against layouts written as a reference date; the error texts show this for kRFC3339 and
 * kDayMonthYear. Parsing keeps the offset found in the text, Utc() moves the same instant to
 * offset zero, and calendar fields are read in the offset held. LocalOffsetSeconds and LocalTime
 * follow the process TZ setting.
 */
#include "platform/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace korvant {
namespace {

using namespace std::chrono_literals;

// Builds a ZonedTime from a duration since the Unix epoch and an offset in seconds east of UTC;
// negative offsets are west.
ZonedTime At(std::chrono::nanoseconds since_epoch, int offset) {
  return ZonedTime::FromSys(SysTime{since_epoch}, offset);
}

TEST(TimeFormat, KnownTexts) {
  struct Case {
    const char* name;
    ZonedTime t;
    std::string layout;
    std::string want;
  };
  // Worked cases: 1712145600s is 12:00 UTC, shown at +7200 as 14:00+02:00. The instant -1.25s
  // falls in second 58 of 1969's last minute with .75 left over, because the second is taken
  // toward the past. The zero ZonedTime is year 1. The Nano layout drops trailing fraction zeros,
  // and the plain layout truncates .999 rather than rounding it.
  const Case cases[] = {
      {"zero time", ZonedTime{}, std::string(kRFC3339), "0001-01-01T00:00:00Z"},
      {"utc writes Z", At(1711843200s, 0), std::string(kRFC3339), "2024-03-31T00:00:00Z"},
      {"offset east", At(1712145600s, 7200), std::string(kRFC3339), "2024-04-03T14:00:00+02:00"},
      {"offset west with minutes", At(0s, -(5 * 3600 + 30 * 60)), std::string(kRFC3339),
       "1969-12-31T18:30:00-05:30"},
      {"nano drops trailing zeros", At(1712049306s + 500ms, 0), std::string(kRFC3339Nano),
       "2024-04-02T09:15:06.5Z"},
      {"nano without fraction", At(1712049306s, 0), std::string(kRFC3339Nano),
       "2024-04-02T09:15:06Z"},
      {"nano nine digits", At(1712049306s + 1ns, 0), std::string(kRFC3339Nano),
       "2024-04-02T09:15:06.000000001Z"},
      {"second form truncates", At(1712049306s + 999ms, 0), std::string(kRFC3339),
       "2024-04-02T09:15:06Z"},
      {"before the epoch", At(-1s - 250ms, 0), std::string(kRFC3339Nano),
       "1969-12-31T23:59:58.75Z"},
      {"day month year", At(1711843200s, 0), std::string(kDayMonthYear), "31/03/2024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatTime(c.t, c.layout), c.want) << c.name;
}

TEST(TimeFormat, ParseKeepsOffsetAndRoundTrips) {
  // Each text must come back exactly, offset included; 2024-02-29 checks that a leap day is
  // accepted.
  for (std::string text : {"2024-04-03T12:00:00+02:00", "2024-03-31T00:00:00Z",
                           "1999-12-31T23:59:59-09:30", "2024-02-29T08:00:00Z"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().message();
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
  auto t = ParseRFC3339("2024-04-03T12:00:00+02:00");
  ASSERT_TRUE(t.ok());
  // The offset from the text is kept, and Utc() shows the same instant as 10:00Z.
  EXPECT_EQ(t->offset_seconds, 7200);
  EXPECT_EQ(FormatRFC3339(t->Utc()), "2024-04-03T10:00:00Z");

  auto frac = ParseTime(kRFC3339Nano, "2024-04-02T09:15:06.5Z");
  ASSERT_TRUE(frac.ok());
  // The fraction .5 is held as 500,000,000 nanoseconds.
  EXPECT_EQ(frac->nanos, 500'000'000);
  // A fraction is accepted after the seconds even when the layout has none.
  auto extra = ParseRFC3339("2024-04-02T09:15:06.123456789123Z");
  ASSERT_TRUE(extra.ok());
  // Digits beyond the ninth are cut, not rounded: .123456789123 keeps 123456789.
  EXPECT_EQ(extra->nanos, 123'456'789);
}

TEST(TimeFormat, ParseForms) {
  struct Case {
    std::string_view layout;
    std::string text;
    std::string want_utc; // RFC 3339 of the instant in UTC
  };
  // A layout without a zone reads the clock time as UTC, and the date-only layout gives midnight
  // UTC.
  const Case cases[] = {
      {kRFC3339Space, "2024-05-01 10:00:00+01:00", "2024-05-01T09:00:00Z"},
      {kDateTimeNoZone, "2024-05-01 10:00:00", "2024-05-01T10:00:00Z"},
      {kDayMonthYear, "01/05/2024", "2024-05-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.layout, c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message();
    EXPECT_EQ(FormatRFC3339(t->Utc()), c.want_utc) << c.text;
  }
}

TEST(TimeFormat, ParseErrors) {
  struct Case {
    std::string_view layout;
    std::string text;
    std::string want;
  };
  // Layout mismatches name the layout and report the unread remainder against the layout element
  // expected there. Range errors and trailing-text errors omit the layout. 2023 is not a leap
  // year, so its 29 February fails, and hour 24 is out of range.
  const Case cases[] = {
      {kRFC3339, "2024-05-01 10:00:00",
       R"(parsing time "2024-05-01 10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse " 10:00:00" as "T")"},
      {kRFC3339, "24-05-01T10:00:00Z",
       R"(parsing time "24-05-01T10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "24-05-01T10:00:00Z" as "2006")"},
      {kRFC3339, "2024-05-01T10:00:00",
       R"(parsing time "2024-05-01T10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {kRFC3339, "2024-13-01T10:00:00Z",
       R"(parsing time "2024-13-01T10:00:00Z": month out of range)"},
      {kRFC3339, "2023-02-29T10:00:00Z",
       R"(parsing time "2023-02-29T10:00:00Z": day out of range)"},
      {kRFC3339, "2024-05-01T24:00:00Z",
       R"(parsing time "2024-05-01T24:00:00Z": hour out of range)"},
      {kRFC3339, "2024-05-01T10:00:00Zjunk",
       R"(parsing time "2024-05-01T10:00:00Zjunk": extra text: "junk")"},
      {kDateTimeNoZone, "2024-05-01 10:00:00Z",
       R"(parsing time "2024-05-01 10:00:00Z": extra text: "Z")"},
      {kDayMonthYear, "1/5/2024",
       R"(parsing time "1/5/2024" as "02/01/2006": cannot parse "1/5/2024" as "02")"},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.layout, c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().message(), c.want);
  }
}

TEST(TimeFormat, CalendarFieldsFollowTheOffset) {
  // 2024-12-31T23:30:00-01:00 is already 2025 in UTC.
  auto t = ParseRFC3339("2024-12-31T23:30:00-01:00");
  ASSERT_TRUE(t.ok());
  // Year() reads the calendar in the held offset of -01:00, so it gives 2024 while the UTC view
  // gives 2025.
  EXPECT_EQ(t->Year(), 2024);
  EXPECT_EQ(t->Utc().Year(), 2025);
  EXPECT_TRUE(ZonedTime{}.IsZero());
  EXPECT_FALSE(t->IsZero());
  // Equal compares instants only, while == also compares offsets, so a time and its Utc() are
  // Equal yet not ==.
  EXPECT_TRUE(t->Equal(t->Utc()));
  EXPECT_FALSE(*t == t->Utc());
}

TEST(TimeFormat, LocalOffsetFollowsTz) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // A POSIX TZ string with the name <+02> and offset -2, which POSIX reads as two hours east of
  // UTC. tzset makes the C library reread TZ.
  setenv("TZ", "<+02>-2", 1);
  tzset();
  auto now = SysTime{1712145600s};
  EXPECT_EQ(LocalOffsetSeconds(now), 7200);
  EXPECT_EQ(FormatRFC3339(LocalTime(now)), "2024-04-03T14:00:00+02:00");
  // Restores the caller's TZ, or removes it if it was unset, then calls tzset again so later tests
  // see the original zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

} // namespace
} // namespace korvant
