// Calendar, money and week arithmetic shared by the queries and the tracker
// controller. Instants are milliseconds since the Unix epoch; durations are whole
// seconds. All calendar steps run on the local date (the process's time zone, as
// set by TZ), so a daylight-saving change never shifts a day or week window:
// moving a date by N days keeps its wall-clock time, not a multiple of 24 hours.
// Weeks start on Monday.
//
//   const Instant now = nowMillis();
//   const Window week = weekWindow(weekStartOf(now));
//   const std::int64_t seconds = clipToWindow(entryStart, entryEnd, week);
//   std::string text = formatMoney(earnings(seconds, rate));  // "$1,234.50"
#pragma once

#include <array>
#include <cstdint>
#include <locale>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyden {

// Milliseconds since the Unix epoch.
using Instant = std::int64_t;

// A span of time with both ends included.
struct Window {
  Instant start = 0;
  Instant end = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

// Indexed by mondayIndex: 0 = Monday ... 6 = Sunday.
inline constexpr std::array<std::string_view, 7> SHORT_DAY_NAMES = {"Mon", "Tue", "Wed", "Thu",
                                                                    "Fri", "Sat", "Sun"};
inline constexpr std::array<std::string_view, 7> LONG_DAY_NAMES = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The wall clock, in milliseconds since the epoch.
[[nodiscard]] Instant nowMillis();

// The local weekday of `date`: Monday = 0 ... Sunday = 6.
[[nodiscard]] int mondayIndex(Instant date);

// `date` moved by `days` calendar days (negative moves back), keeping its local
// time of day.
[[nodiscard]] Instant addCalendarDays(Instant date, int days);

// Local 00:00:00.000 of the calendar day that contains `date`.
[[nodiscard]] Instant startOfDay(Instant date);

// Local Monday 00:00:00.000 of the week that contains `date`.
[[nodiscard]] Instant weekStartOf(Instant date);

// Start of the week `weeksFromNow` weeks away from the one containing `now`
// (-1 = last week).
[[nodiscard]] Instant weekStartFromNow(Instant now, int weeksFromNow);

// Local 00:00 of the day with Monday-based index `dayIndex` (0 ... 6) in the week
// starting at `weekStart`.
[[nodiscard]] Instant dateInWeek(Instant weekStart, int dayIndex);

// Local 00:00:00.000 ... 23:59:59.999 of the calendar day of `date`.
[[nodiscard]] Window dayWindow(Instant date);

// The week start at 00:00:00.000 ... six calendar days later at 23:59:59.999.
[[nodiscard]] Window weekWindow(Instant weekStart);

// Whole seconds of [start, end] inside `window`; 0 when they do not overlap. A
// running entry passes now as its end.
[[nodiscard]] std::int64_t clipToWindow(Instant start, Instant end, Window window);

// max(0, seconds) / 3600 * rate, unrounded; 0 when the rate is absent or not a
// number.
[[nodiscard]] double earnings(std::int64_t seconds, std::optional<double> hourlyRate);

// Seconds as hours, unrounded (the day bars' values).
[[nodiscard]] double hoursOf(std::int64_t seconds);

// Scale of the week chart in hours: the busiest day, but at least 8.
[[nodiscard]] double chartScale(std::span<const double> dayHours);

// Whole seconds a timer started at `timerStart` has run at `now`, never negative.
[[nodiscard]] std::int64_t elapsedSeconds(Instant now, Instant timerStart);

// "2h 5m", or "45m" under an hour; leftover seconds are dropped, negative counts
// as 0.
[[nodiscard]] std::string formatDuration(std::int64_t seconds);

// "$" and the amount with exactly two decimals (halves away from zero), grouped
// and with the decimal separator of userNumberLocale() as it was at the first
// call. A negative amount reads "-$5.00"; an amount that is not a finite number
// reads "$0.00".
[[nodiscard]] std::string formatMoney(double amount);
// The locale the user asked numbers to follow (LC_ALL, LC_NUMERIC, LANG); the C
// locale, an unset or unknown one give en-US separators.
[[nodiscard]] std::locale userNumberLocale();
// The same with the separators of `locale`'s numpunct<wchar_t> facet.
[[nodiscard]] std::string formatMoney(double amount, const std::locale& locale);

// The local date in en-US form: "Mar 2", "Dec 29".
[[nodiscard]] std::string formatShortDate(Instant date);

// "Dec 29 – Jan 4": the week's first and last day joined by a spaced en dash.
[[nodiscard]] std::string formatWeekLabel(Instant weekStart);

}  // namespace tallyden
