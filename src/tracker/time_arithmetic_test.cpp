/*
 * Checks the calendar helpers and the duration, earnings and money functions against fixed dates
 * and amounts. Tests that depend on a zone install it with a scoped guard first and build instants
 * with local afterwards, because mktime converts with the zone in force at the call. The
 * daylight-saving table uses utc instead, so its expectations hold whatever zone is active. Money
 * tests pass formatMoney an explicit locale, so they do not depend on the one its one-argument
 * form caches at the first call.
 */
#include "tracker/time_arithmetic.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "runtime/testing/test_environment.h"

namespace tallyden {
namespace {

using TimeZoneGuard = testing::ScopedTimeZone;

Instant utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
            int millis = 0) {
  using namespace std::chrono;
  const sys_days date =
      year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // The sum takes the finest unit involved, milliseconds, so no part is lost before the count
  // since the epoch is read.
  const auto time = date + hours{hour} + minutes{minute} + seconds{second} + milliseconds{millis};
  return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

// A local wall-clock time in the current TZ, straight from the C library.
Instant local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int millis = 0) {
  std::tm fields{};
  // tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving applies on that date. With 0,
  // summer times would be read as standard time and come out an hour off.
  fields.tm_isdst = -1;
  // mktime yields whole seconds, so the milliseconds are added after scaling.
  return static_cast<Instant>(std::mktime(&fields)) * 1000 + millis;
}

// Zones with their own daylight-saving rules, north and south. Where the C
// library reads no zone names, the rule-less forms stand in (with US rules).
const std::vector<const char*>& zones() {
  static const std::vector<const char*> named = {testing::kUtcZone, "Europe/Berlin",
                                                 "America/New_York", "Australia/Sydney"};
  static const std::vector<const char*> plain = {testing::kUtcZone, "CET-1CEST", "EST5EDT",
                                                 "AEST-10AEDT"};
  return testing::namedTimeZonesWork() ? named : plain;
}

TEST(TimeArithmeticTest, WeekStartAndWeekdayInEveryZone) {
  for (const char* zone : zones()) {
    SCOPED_TRACE(zone);
    const TimeZoneGuard tz(zone);
    // 8 March 2026 is a Sunday, the last day of its week, so the start lies six days back. The
    // next line checks that a Monday midnight is its own week start.
    EXPECT_EQ(weekStartOf(local(2026, 3, 8, 15)), local(2026, 3, 2));
    EXPECT_EQ(weekStartOf(local(2026, 3, 2)), local(2026, 3, 2));
    // The last millisecond of a Sunday still belongs to the week begun on 23 February; the case
    // after it crosses a year boundary, from Thursday 1 January back to 29 December.
    EXPECT_EQ(weekStartOf(local(2026, 3, 1, 23, 59, 59, 999)), local(2026, 2, 23));
    EXPECT_EQ(weekStartOf(local(2026, 1, 1, 12)), local(2025, 12, 29));

    const std::array<int, 7> expected = {6, 0, 1, 2, 3, 4, 5};  // 1 March 2026 is a Sunday
    for (int day = 0; day < 7; ++day) {
      EXPECT_EQ(mondayIndex(local(2026, 3, 1 + day, 12)), expected.at(day)) << day;
    }
    EXPECT_EQ(LONG_DAY_NAMES.at(mondayIndex(local(2026, 3, 1))), "Sunday");
    EXPECT_EQ(SHORT_DAY_NAMES.at(mondayIndex(local(2026, 3, 2))), "Mon");
  }
}

TEST(TimeArithmeticTest, DayAndWeekWindowsInEveryZone) {
  for (const char* zone : zones()) {
    SCOPED_TRACE(zone);
    const TimeZoneGuard tz(zone);
    // Windows include their last millisecond: a day ends at 23:59:59.999, not at the next
    // midnight.
    EXPECT_EQ(dayWindow(local(2026, 5, 13, 9, 30)),
              (Window{local(2026, 5, 13), local(2026, 5, 13, 23, 59, 59, 999)}));
    EXPECT_EQ(weekWindow(local(2026, 5, 11)),
              (Window{local(2026, 5, 11), local(2026, 5, 17, 23, 59, 59, 999)}));
    EXPECT_EQ(weekStartFromNow(local(2026, 5, 13, 9, 30), 0), local(2026, 5, 11));
    EXPECT_EQ(weekStartFromNow(local(2026, 5, 13, 9, 30), -1), local(2026, 5, 4));
    // 2 January 2026 falls in the week of 29 December, so one week back starts on 22 December.
    EXPECT_EQ(weekStartFromNow(local(2026, 1, 2, 9, 30), -1), local(2025, 12, 22));
    EXPECT_EQ(dateInWeek(local(2026, 5, 11), 6), local(2026, 5, 17));
    // 2026 is no leap year, so the day after 28 February is 1 March, and the wall-clock time of
    // 08:15 is kept.
    EXPECT_EQ(addCalendarDays(local(2026, 2, 28, 8, 15), 1), local(2026, 3, 1, 8, 15));
  }
}

// Expected values are written in UTC so they do not lean on the C library's
// conversion that the code itself uses.
struct DstCase {
  const char* zone;
  Instant inWeek;  // an instant on the Sunday of the change, late evening
  Window week;
  Window changeDay;
  Instant nextWeekStart;
};

TEST(TimeArithmeticTest, DaylightSavingChangesNeverShiftWindows) {
  if (!testing::namedTimeZonesWork()) GTEST_SKIP() << "this C library knows no zone's own rules";
  // In Berlin's spring case local midnight is 23:00 UTC before the change and 22:00 UTC after it,
  // so the change day runs from 23:00 to just before 22:00, 23 hours. The autumn change days last
  // 25 hours.
  const std::array<DstCase, 4> cases = {{
      {"Europe/Berlin",
       utc(2026, 3, 29, 21, 30),
       {utc(2026, 3, 22, 23), utc(2026, 3, 29, 21, 59, 59, 999)},
       {utc(2026, 3, 28, 23), utc(2026, 3, 29, 21, 59, 59, 999)},
       utc(2026, 3, 29, 22)},
      {"Europe/Berlin",
       utc(2026, 10, 25, 22, 30),
       {utc(2026, 10, 18, 22), utc(2026, 10, 25, 22, 59, 59, 999)},
       {utc(2026, 10, 24, 22), utc(2026, 10, 25, 22, 59, 59, 999)},
       utc(2026, 10, 25, 23)},
      {"America/New_York",
       utc(2026, 3, 9, 3, 30),
       {utc(2026, 3, 2, 5), utc(2026, 3, 9, 3, 59, 59, 999)},
       {utc(2026, 3, 8, 5), utc(2026, 3, 9, 3, 59, 59, 999)},
       utc(2026, 3, 9, 4)},
      {"America/New_York",
       utc(2026, 11, 2, 4, 30),
       {utc(2026, 10, 26, 4), utc(2026, 11, 2, 4, 59, 59, 999)},
       {utc(2026, 11, 1, 4), utc(2026, 11, 2, 4, 59, 59, 999)},
       utc(2026, 11, 2, 5)},
  }};
  for (const DstCase& c : cases) {
    // Each zone appears twice, so the instant is added to tell its spring case from its autumn
    // one.
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.inWeek));
    const TimeZoneGuard tz(c.zone);
    EXPECT_EQ(mondayIndex(c.inWeek), 6);
    EXPECT_EQ(weekStartOf(c.inWeek), c.week.start);
    EXPECT_EQ(weekWindow(weekStartOf(c.inWeek)), c.week);
    EXPECT_EQ(dayWindow(c.inWeek), c.changeDay);
    EXPECT_EQ(dateInWeek(c.week.start, 6), c.changeDay.start);
    // These weeks last 167 or 169 hours. Adding a fixed 168 would land at 01:00 on Monday in
    // spring and 23:00 on Sunday in autumn, so the step has to count calendar days.
    EXPECT_EQ(addCalendarDays(c.week.start, 7), c.nextWeekStart);
    EXPECT_EQ(weekStartFromNow(c.nextWeekStart + 1000, -1), c.week.start);
    EXPECT_EQ(weekStartOf(c.nextWeekStart), c.nextWeekStart);
    // One millisecond before the new week still maps to the old one, which pins the boundary from
    // both sides.
    EXPECT_EQ(weekStartOf(c.nextWeekStart - 1), c.week.start);
  }
}

TEST(TimeArithmeticTest, ClipToWindow) {
  // The fallback zone has no daylight saving, which the March dates in the table do not need; only
  // the last check does.
  const TimeZoneGuard tz(testing::namedTimeZonesWork() ? "Europe/Berlin" : "CET-1");
  const Window day = dayWindow(local(2026, 3, 10));
  struct Case {
    Instant start;
    Instant end;
    std::int64_t seconds;
  };
  // Partial seconds are dropped after clipping: 22:00 to 23:59:59.999 is 7199.999 seconds and
  // counts as 7199. For the same reason a full day gives 86399, not 86400.
  const std::array<Case, 6> cases = {{
      {local(2026, 3, 10, 22), local(2026, 3, 11, 1, 30), 7199},  // window ends at .999
      {local(2026, 3, 9, 23), local(2026, 3, 10, 0, 30), 1800},
      {local(2026, 3, 10, 9), local(2026, 3, 10, 9, 0, 59, 999), 59},
      {local(2026, 3, 11, 9), local(2026, 3, 11, 10), 0},  // outside
      {local(2026, 3, 10, 10), local(2026, 3, 10, 9), 0},  // end before start
      {local(2026, 3, 9), local(2026, 3, 12), 86399},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(clipToWindow(c.start, c.end, day), c.seconds) << c.start;
  }
  // The short day of the spring change has 23 hours.
  if (!testing::namedTimeZonesWork()) return;  // no Berlin rules here
  // The entry covers far more than the window, so the result is the length of the window itself:
  // 82799 seconds.
  EXPECT_EQ(clipToWindow(0, utc(2030, 1, 1), dayWindow(local(2026, 3, 29, 12))), 23 * 3600 - 1);
}

TEST(TimeArithmeticTest, EarningsChartScaleAndElapsed) {
  // 5400 seconds are 1.5 hours, at 40 an hour 60. Negative time and a rate that is absent or NaN
  // all earn 0.
  EXPECT_DOUBLE_EQ(earnings(5400, 40.0), 60.0);
  EXPECT_DOUBLE_EQ(earnings(-100, 40.0), 0.0);
  EXPECT_DOUBLE_EQ(earnings(3600, std::nullopt), 0.0);
  EXPECT_DOUBLE_EQ(earnings(3600, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(earnings(3600, std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_DOUBLE_EQ(earnings(1, 36.0), 0.01);

  EXPECT_DOUBLE_EQ(chartScale(std::array<double, 7>{}), 8.0);
  EXPECT_DOUBLE_EQ(chartScale(std::array<double, 7>{1, 5, 0, 0, 2, 0, 0}), 8.0);
  EXPECT_DOUBLE_EQ(chartScale(std::array<double, 7>{1, 9.5, 0, 0, 2, 0, 0}), 9.5);
  EXPECT_DOUBLE_EQ(hoursOf(34200), 9.5);

  // The difference is 9999 ms, which floors to 9 seconds.
  EXPECT_EQ(elapsedSeconds(10'999, 1'000), 9);
  EXPECT_EQ(elapsedSeconds(1'000, 10'000), 0);  // clock went back
}

TEST(TimeArithmeticTest, FormatDuration) {
  // Hours are not folded into days: 90061 seconds are 25 hours, 1 minute and a dropped second.
  const std::array<std::pair<std::int64_t, const char*>, 8> cases = {{
      {0, "0m"},
      {59, "0m"},
      {3599, "59m"},
      {3600, "1h 0m"},
      {7500, "2h 5m"},
      {2700, "45m"},
      {90061, "25h 1m"},
      {-30, "0m"},
  }};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

// A numpunct facet with chosen separators, so that tests need no locale installed on the machine.
class Punct : public std::numpunct<wchar_t> {
 public:
  Punct(wchar_t decimal, wchar_t separator, std::string grouping)
      : decimal_(decimal), separator_(separator), grouping_(std::move(grouping)) {}

 protected:
  [[nodiscard]] wchar_t do_decimal_point() const override { return decimal_; }
  [[nodiscard]] wchar_t do_thousands_sep() const override { return separator_; }
  [[nodiscard]] std::string do_grouping() const override { return grouping_; }

 private:
  wchar_t decimal_;
  wchar_t separator_;
  std::string grouping_;
};

std::locale withPunct(wchar_t decimal, wchar_t separator, std::string grouping) {
  // The locale takes ownership of the facet and deletes it with the last locale that uses it, so
  // it must not be deleted here.
  return {std::locale::classic(), new Punct(decimal, separator, std::move(grouping))};
}

TEST(TimeArithmeticTest, FormatMoneyEnUs) {
  const std::locale enUs = withPunct(L'.', L',', "\3");
  // 999.999 tests the carry: the kept digits 99999 roll over to 00000, a 1 goes in front, and the
  // result is 1,000.00. Amounts that round to zero lose their minus sign, as -0.001 shows.
  const std::array<std::pair<double, const char*>, 14> cases = {{
      {0.0, "$0.00"},
      {1234.5, "$1,234.50"},
      {999.999, "$1,000.00"},
      {0.005, "$0.01"},  // the double is a hair above 0.005
      {1.005, "$1.00"},  // the double is a hair below 1.005
      {0.125, "$0.13"},  // exact tie: away from zero
      {12.3456, "$12.35"},
      {1e9, "$1,000,000,000.00"},
      {123456789.123, "$123,456,789.12"},
      {-5.0, "-$5.00"},
      {-1234.567, "-$1,234.57"},
      {-0.001, "$0.00"},
      {-0.0, "$0.00"},
      {std::numeric_limits<double>::quiet_NaN(), "$0.00"},
  }};
  for (const auto& [amount, text] : cases) EXPECT_EQ(formatMoney(amount, enUs), text) << amount;
}

TEST(TimeArithmeticTest, FormatMoneyFollowsTheLocale) {
  EXPECT_EQ(formatMoney(1234567.5, withPunct(L',', L'.', "\3")), "$1.234.567,50");
  // The separator U+202F lies outside ASCII, so it must come out as a three-byte UTF-8 sequence.
  EXPECT_EQ(formatMoney(1234567.5, withPunct(L',', L'\u202f', "\3")), "$1\u202f234\u202f567,50");
  // The first group from the right has three digits and the last size, two, repeats: 678, 45, 23,
  // then the remaining 1.
  EXPECT_EQ(formatMoney(12345678.0, withPunct(L'.', L',', "\3\2")), "$1,23,45,678.00");
  EXPECT_EQ(formatMoney(1234567.0, withPunct(L'.', L',', "")), "$1234567.00");
  EXPECT_EQ(formatMoney(1234.5, std::locale::classic()), "$1234.50");
}

TEST(TimeArithmeticTest, BareOrUnknownUserLocalesFormatLikeEnUs) {
  for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
    // LC_ALL is consulted before LC_NUMERIC and LANG, so setting it hides whatever the machine has
    // in those.
    const testing::ScopedEnvironment locale("LC_ALL", name);
    EXPECT_EQ(formatMoney(1234.5, userNumberLocale()), "$1,234.50") << name;
  }
}

// Amounts are rounded on their exact decimal digits, which must not depend on
// the C library's decimal separator.
TEST(TimeArithmeticTest, MoneyIsTheSameUnderACommaDecimalLocale) {
  const testing::ScopedCommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  // The classic locale groups nothing and uses a point, so a comma in these results could only
  // have leaked in from the C library's setting.
  const std::locale classic = std::locale::classic();
  EXPECT_EQ(formatMoney(1234.5, classic), "$1234.50");
  EXPECT_EQ(formatMoney(0.125, classic), "$0.13");
  EXPECT_EQ(formatMoney(1.005, classic), "$1.00");
  EXPECT_EQ(formatMoney(-99.999, classic), "-$100.00");
  // All 21 integer digits must be written out, with no exponent.
  EXPECT_EQ(formatMoney(1e20, classic), "$100000000000000000000.00");
  EXPECT_EQ(formatMoney(1234567.5, withPunct(L',', L'.', "\3")), "$1.234.567,50");
}

TEST(TimeArithmeticTest, ShortDatesAndWeekLabels) {
  for (const char* zone : zones()) {
    SCOPED_TRACE(zone);
    const TimeZoneGuard tz(zone);
    // A minute before midnight in New York is already 3 March in UTC, so this fails if the date is
    // not read in local time.
    EXPECT_EQ(formatShortDate(local(2026, 3, 2, 23, 59)), "Mar 2");
    EXPECT_EQ(formatShortDate(local(2025, 12, 29)), "Dec 29");
    EXPECT_EQ(formatWeekLabel(local(2025, 12, 29)), "Dec 29 \u2013 Jan 4");
    EXPECT_EQ(formatWeekLabel(local(2026, 2, 23)), "Feb 23 \u2013 Mar 1");
    // This week ends on Berlin's spring change day, and the next one on New York's autumn change
    // day.
    EXPECT_EQ(formatWeekLabel(local(2026, 3, 23)), "Mar 23 \u2013 Mar 29");
    EXPECT_EQ(formatWeekLabel(local(2026, 10, 26)), "Oct 26 \u2013 Nov 1");
  }
}

}  // namespace
}  // namespace tallyden
