// Local calendar days and Monday-based weeks, and the time and earnings of
// entries inside them, shared by the service queries and the tracker. Instants are milliseconds
// since the Unix epoch. Every step runs on the local date (the process's time zone), so a
// daylight-saving change never shifts a day or week window: moving a date by N days keeps its
// wall-clock time, not a multiple of 24 hours.
//
//   const Window week = weekWindow(weekStartOf(nowMillis()));
//   const Instant nine = atLocalTimeOfDay(startOfDay(day), 9, 0, 0);
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace tallyden {

// Milliseconds since the Unix epoch.
using Instant = std::int64_t;

// A span of time with both ends included.
struct Window {
  Instant start = 0;
  Instant end = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

// The wall clock, in milliseconds since the epoch.
[[nodiscard]] Instant nowMillis();

// The local broken-down time of `date` (seconds precision); empty when the C
// library cannot represent it.
[[nodiscard]] std::optional<std::tm> localFieldsOf(Instant date);

// The local weekday of `date`: Monday = 0 ... Sunday = 6.
[[nodiscard]] int mondayIndex(Instant date);

// `date` moved by `days` calendar days (negative moves back), keeping its local
// time of day.
[[nodiscard]] Instant addCalendarDays(Instant date, int days);

// The calendar day of `date` at the given local time (milliseconds 0).
[[nodiscard]] Instant atLocalTimeOfDay(Instant date, int hour, int minute, int second);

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

// floor(value / divisor) for a positive divisor.
[[nodiscard]] std::int64_t floorDiv(std::int64_t value, std::int64_t divisor);

}  // namespace tallyden
