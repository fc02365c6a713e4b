/*
 * Calendar arithmetic on instants counted in milliseconds since the epoch, following the machine's
 * local time zone. Day and week boundaries come from splitting an instant into local fields,
 * editing those and letting mktime rebuild it, rather than from adding multiples of 24 hours, so
 * they hold across daylight-saving changes. The windows built this way are what clipToWindow cuts
 * a time span to, giving the seconds that earnings turns into an amount.
 */
#include "runtime/calendar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "runtime/local_time.h"

namespace tallyden {
namespace {

constexpr std::int64_t kMillisPerSecond = 1000;

// The local broken-down time of `date`, and its milliseconds within the second.
struct LocalTime {
  std::tm fields{};
  std::int64_t millis = 0;
  bool valid = false;
};

// Flooring keeps millis within 0 to 999 before the epoch too: -1 becomes second -1 plus 999 ms.
LocalTime toLocal(Instant date) {
  LocalTime local;
  const std::int64_t seconds = floorDiv(date, kMillisPerSecond);
  local.millis = date - seconds * kMillisPerSecond;
  local.valid = toLocalTm(static_cast<std::time_t>(seconds), local.fields);
  return local;
}

// Back to an instant; the daylight-saving flag is left to the time zone rules so
// that a wall-clock time keeps its meaning on either side of a change.
Instant fromLocal(std::tm fields, std::int64_t millis) {
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  return static_cast<Instant>(seconds) * kMillisPerSecond + millis;
}

Instant atLocalTime(Instant date, int hour, int minute, int second, std::int64_t millis) {
  LocalTime local = toLocal(date);
  if (!local.valid) return date;
  local.fields.tm_hour = hour;
  local.fields.tm_min = minute;
  local.fields.tm_sec = second;
  return fromLocal(local.fields, millis);
}

Instant endOfDay(Instant date) {
  return atLocalTime(date, 23, 59, 59, kMillisPerSecond - 1);
}

}  // namespace

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  // Division truncates toward zero, so an inexact negative quotient is lowered by one: -1500 /
  // 1000 gives -1, then -2.
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

Instant nowMillis() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::tm> localFieldsOf(Instant date) {
  const LocalTime local = toLocal(date);
  if (!local.valid) return std::nullopt;
  return local.fields;
}

int mondayIndex(Instant date) {
  const LocalTime local = toLocal(date);
  if (!local.valid) return 0;
  const int sundayBased = local.fields.tm_wday;
  // tm_wday counts from Sunday as 0; Wednesday's 3 becomes 2 and Sunday moves to 6.
  return sundayBased == 0 ? 6 : sundayBased - 1;
}

Instant addCalendarDays(Instant date, int days) {
  LocalTime local = toLocal(date);
  if (!local.valid) return date;
  // The day may leave the month, since mktime normalises it: January 32 becomes February 1.
  local.fields.tm_mday += days;
  return fromLocal(local.fields, local.millis);
}

Instant atLocalTimeOfDay(Instant date, int hour, int minute, int second) {
  return atLocalTime(date, hour, minute, second, 0);
}

Instant startOfDay(Instant date) {
  return atLocalTime(date, 0, 0, 0, 0);
}

Instant weekStartOf(Instant date) {
  return startOfDay(addCalendarDays(date, -mondayIndex(date)));
}

Instant weekStartFromNow(Instant now, int weeksFromNow) {
  return addCalendarDays(weekStartOf(now), 7 * weeksFromNow);
}

Instant dateInWeek(Instant weekStart, int dayIndex) {
  return startOfDay(addCalendarDays(weekStart, dayIndex));
}

Window dayWindow(Instant date) {
  return {startOfDay(date), endOfDay(date)};
}

// Covers seven days from the given day without aligning it to Monday; callers pass a week start.
Window weekWindow(Instant weekStart) {
  return {startOfDay(weekStart), endOfDay(addCalendarDays(weekStart, 6))};
}

std::int64_t clipToWindow(Instant start, Instant end, Window window) {
  const Instant from = std::max(start, window.start);
  const Instant to = std::min(end, window.end);
  // A span outside the window makes the difference negative, which counts as 0; partial seconds
  // are dropped.
  return std::max<std::int64_t>(0, floorDiv(to - from, kMillisPerSecond));
}

double earnings(std::int64_t seconds, std::optional<double> hourlyRate) {
  if (!hourlyRate || !std::isfinite(*hourlyRate) || *hourlyRate == 0.0) return 0.0;
  // 5400 seconds at a rate of 20 is 1.5 hours, so 30.
  return static_cast<double>(std::max<std::int64_t>(0, seconds)) / 3600.0 * *hourlyRate;
}

}  // namespace tallyden
