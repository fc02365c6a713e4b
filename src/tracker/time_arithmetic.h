// Money, duration and week arithmetic of the tracker controller, over the
// calendar of runtime/calendar.h. Durations are whole seconds.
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

#include "runtime/calendar.h"

namespace tallyden {

// Indexed by mondayIndex: 0 = Monday ... 6 = Sunday.
inline constexpr std::array<std::string_view, 7> SHORT_DAY_NAMES = {"Mon", "Tue", "Wed", "Thu",
                                                                    "Fri", "Sat", "Sun"};
inline constexpr std::array<std::string_view, 7> LONG_DAY_NAMES = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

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
