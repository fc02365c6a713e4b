/*
 * Checks format_iso_utc and parse_iso against fixed instants, then against each other. The
 * accepted texts vary the zone, separator and precision, and the last test works at the edges of
 * the four-digit years.
 */
#include "runtime/iso_time.h"

#include <gtest/gtest.h>

namespace tallyden {
namespace {

TEST(IsoTime, FormatsUtcWithMilliseconds) {
  EXPECT_EQ(format_iso_utc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_iso_utc(1'772'442'000'123), "2026-03-02T09:00:00.123Z");
  // A century year divisible by 400 has a leap day.
  EXPECT_EQ(format_iso_utc(951'782'400'000), "2000-02-29T00:00:00.000Z");
  // One millisecond before the epoch must fall on the previous day, not round toward zero.
  EXPECT_EQ(format_iso_utc(-1), "1969-12-31T23:59:59.999Z");
}

TEST(IsoTime, ParsesWhatTheServiceSends) {
  const Millis nine_utc = 1'772'442'000'000;  // 2026-03-02T09:00:00Z
  const struct {
    const char* text;
    Millis expected;
  } cases[] = {
      {"2026-03-02T09:00:00Z", nine_utc},
      {"2026-03-02T09:00:00.000Z", nine_utc},
      {"2026-03-02T09:00:00+00:00", nine_utc},
      {"2026-03-02T10:00:00+01:00", nine_utc},
      {"2026-03-02T04:30:00-04:30", nine_utc},
      {"2026-03-02T10:00:00+0100", nine_utc},
      {"2026-03-02T10:00:00+01", nine_utc},
      {"2026-03-02 09:00:00+00", nine_utc},
      {"2026-03-02T09:00Z", nine_utc},
      {"2026-03-02T09:00:00.5Z", nine_utc + 500},
      {"2026-03-02T09:00:00.123456+00:00", nine_utc + 123},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
  };
  // An optional equals a plain value only when it holds one, so a failed parse fails here too.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(parse_iso(format_iso_utc(1'234'567'890'123)), 1'234'567'890'123);
}

TEST(IsoTime, RejectsMalformedText) {
  // The last text starts with a full-width digit, several bytes that all lie outside '0' to '9'.
  for (const char* text :
       {"", "yesterday", "2026-03-02", "2026-03-02T09:00:00", "2026-13-01T00:00:00Z",
        "2026-02-29T00:00:00Z", "2026-03-02T24:00:00Z", "2026-03-02T09:60:00Z",
        "2026-03-02T09:00:00.Z", "2026-03-02T09:00:00.1234567Z", "2026-03-02T09:00:00Zjunk",
        "2026-03-02T09:00:00+25:00", "2026-3-2T9:00:00Z", "２026-03-02T09:00Z"}) {
    EXPECT_EQ(parse_iso(text), std::nullopt) << text;
  }
}

// Found by fuzzing: a zone moved these past what UTC text can write, so the
// instant read could not be written back.
TEST(IsoTime, EveryInstantReadCanBeWrittenBackAsUtcText) {
  // In UTC the first falls in year 10000 and the second one minute before year 0.
  for (const char* text : {"9999-12-31T23:59:59.99999-0530", "0000-01-01T00:00:00+00:01"}) {
    EXPECT_EQ(parse_iso(text), std::nullopt) << text;
  }
  // These sit on the limits or are moved inward by their zone, so they must survive the round
  // trip.
  for (const char* text : {"9999-12-31T23:59:59.999Z", "0000-01-01T00:00:00Z",
                           "9999-12-31T23:59:59+01:00", "0000-01-01T00:00:00-01:00"}) {
    const auto instant = parse_iso(text);
    ASSERT_TRUE(instant.has_value()) << text;
    EXPECT_EQ(parse_iso(format_iso_utc(*instant)), instant) << text;
  }
}

}  // namespace
}  // namespace tallyden
