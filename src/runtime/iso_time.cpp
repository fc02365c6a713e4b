/*
 * Converts between millisecond instants and ISO 8601 text. Both directions go through whole days
 * since 1970-01-01: formatting splits an instant into a day and the time within it, and parsing
 * builds the day number from the date and adds the time less the zone offset. The calendar helpers
 * count years from March, which puts the leap day at the end of a year. parse_iso reads its fields
 * left to right through a Reader, range-checks them, and accepts only instants that format_iso_utc
 * can write with a four-digit year.
 */
#include "runtime/iso_time.h"

#include <array>
#include <cstdio>

namespace tallyden {
namespace {

constexpr Millis kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year. Example: 2026-03-02 gives era 5,
  // yoe 26, doy 1 and doe 9497, so the result is 5 * 146097 + 9497 - 719468 = 20514.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first to round down: -1 gives
  // era -1, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. The last one matters only on
  // the final day of an era: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; at() throws otherwise, so parse_iso checks the month first.
  return m == 2 && is_leap(y) ? 29 : kDays.at(m - 1);
}

// The instants four-digit UTC text holds: 0000-01-01T00:00:00.000Z to
// 9999-12-31T23:59:59.999Z.
constexpr Millis kFirstInstant = days_from_civil(0, 1, 1) * kMsPerDay;
constexpr Millis kLastInstant = (days_from_civil(9999, 12, 31) + 1) * kMsPerDay - 1;

// A cursor over the text that moves only when a read succeeds.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits.
  std::optional<int> digits(std::size_t count) {
    if (pos_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The NUL returned at the end matches no digit or sign, so tests on peek() fail there.
  [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string format_iso_utc(Millis instant) {
  // Rounds down for instants before 1970, keeping in_day at 0 or more: -1 gives day -1 and in_day
  // 86399999, that is 23:59:59.999.
  const std::int64_t days =
      instant >= 0 ? instant / kMsPerDay : (instant - kMsPerDay + 1) / kMsPerDay;
  const Millis in_day = instant - days * kMsPerDay;
  const Civil date = civil_from_days(days);
  std::array<char, 64> buffer{};  // room for any 64-bit year
  std::snprintf(buffer.data(), buffer.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(in_day / 3'600'000),
                static_cast<long long>(in_day / 60'000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  return buffer.data();
}

std::optional<Millis> parse_iso(std::string_view text) {
  Reader r(text);
  const auto year = r.digits(4);
  if (!year || !r.take('-')) return std::nullopt;
  const auto month = r.digits(2);
  if (!month || !r.take('-')) return std::nullopt;
  const auto day = r.digits(2);
  if (!day || !(r.take('T') || r.take('t') || r.take(' '))) return std::nullopt;
  const auto hour = r.digits(2);
  if (!hour || !r.take(':')) return std::nullopt;
  const auto minute = r.digits(2);
  if (!minute) return std::nullopt;
  int second = 0;
  int millis = 0;
  if (r.take(':')) {
    const auto s = r.digits(2);
    if (!s) return std::nullopt;
    second = *s;
    if (r.take('.') || r.take(',')) {
      int count = 0;
      int scale = 100;
      while (r.peek() >= '0' && r.peek() <= '9') {
        if (++count > 6) return std::nullopt;
        const int digit = *r.digits(1);
        // scale runs 100, 10, 1, then 0, so a lone 5 counts 500 and the fourth to sixth digits add
        // nothing.
        millis += digit * scale;
        scale /= 10;
      }
      if (count == 0) return std::nullopt;
    }
  }
  if (*month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 ||
      static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month))) {
    return std::nullopt;
  }
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;

  int offset_minutes = 0;
  if (r.take('Z') || r.take('z')) {
  } else if (r.peek() == '+' || r.peek() == '-') {
    // The comma expression consumes the '+' and yields 1.
    const int sign = r.take('-') ? -1 : (r.take('+'), 1);
    const auto oh = r.digits(2);
    if (!oh) return std::nullopt;
    int om = 0;
    if (!r.at_end()) {
      r.take(':');
      const auto m = r.digits(2);
      if (!m) return std::nullopt;
      om = *m;
    }
    if (*oh > 23 || om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;

  const std::int64_t days =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // Local time minus the offset is UTC: 10:00+01:00 gives 600 - 60 = 540 minutes, which is 09:00.
  const Millis instant = days * kMsPerDay +
                         ((*hour * 60LL + *minute - offset_minutes) * 60LL + second) * 1000LL +
                         millis;
  // A zone can push the first and last days past years 0000 and 9999 in UTC,
  // which four-digit UTC text cannot write back.
  if (instant < kFirstInstant || instant > kLastInstant) return std::nullopt;
  return instant;
}

}  // namespace tallyden
