#include "tracker/time_arithmetic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace tallyden {
namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr double kMinimumChartHours = 8.0;

void appendUtf8(std::string& out, wchar_t wide) {
  const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide));
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Separators as en-US writes them; used when the user's locale says nothing.
class EnUsNumpunct : public std::numpunct<wchar_t> {
 protected:
  [[nodiscard]] wchar_t do_decimal_point() const override { return L'.'; }
  [[nodiscard]] wchar_t do_thousands_sep() const override { return L','; }
  [[nodiscard]] std::string do_grouping() const override { return "\3"; }
};

std::locale enUsLikeLocale() {
  return {std::locale::classic(), new EnUsNumpunct};
}

// The name of the locale that numbers follow, as the C library picks it.
std::string numericLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// The decimal digits of |amount| rounded to two decimals, halves away from
// zero, as integer digits and two fraction digits. Works on the exact decimal
// expansion of the double, so 0.125 gives 0.13 and 1.005 (really 1.00499...)
// gives 1.00.
struct RoundedDigits {
  std::string integer;
  std::string fraction;
};

RoundedDigits roundToCents(double magnitude) {
  // A double has at most 1074 fraction digits, but every value that can round
  // up at the third digit needs far fewer; 80 keeps the expansion exact there.
  // The largest double has 309 integer digits: 512 bytes always suffice.
  // to_chars writes a '.' whatever the C library's locale says.
  std::array<char, 512> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                     std::chars_format::fixed, 80);
  std::string text(buffer.data(), written.ptr);
  if (text.find('.') == std::string::npos) text += ".00";
  const std::size_t point = text.find('.');
  std::string digits = text.substr(0, point) + text.substr(point + 1, 2);
  if (text[point + 3] >= '5') {
    bool carry = true;
    for (auto digit = digits.rbegin(); digit != digits.rend() && carry; ++digit) {
      carry = *digit == '9';
      *digit = carry ? '0' : static_cast<char>(*digit + 1);
    }
    if (carry) digits.insert(digits.begin(), '1');
  }
  RoundedDigits rounded;
  rounded.integer = digits.substr(0, digits.size() - 2);
  rounded.fraction = digits.substr(digits.size() - 2);
  const std::size_t firstNonZero = rounded.integer.find_first_not_of('0');
  rounded.integer = firstNonZero == std::string::npos ? "0" : rounded.integer.substr(firstNonZero);
  return rounded;
}

std::string groupDigits(const std::string& integer, const std::numpunct<wchar_t>& punct) {
  const std::string grouping = punct.grouping();
  std::string separator;
  appendUtf8(separator, punct.thousands_sep());
  if (grouping.empty() || separator.empty()) return integer;

  // Group sizes from the right; the last size repeats, and a size of 0 or
  // CHAR_MAX ends grouping.
  std::string out;
  std::size_t remaining = integer.size();
  std::size_t groupIndex = 0;
  std::vector<std::string> groups;
  while (remaining > 0) {
    const char size = grouping[std::min(groupIndex, grouping.size() - 1)];
    if (size <= 0 || size == std::numeric_limits<char>::max() ||
        static_cast<std::size_t>(size) >= remaining) {
      groups.push_back(integer.substr(0, remaining));
      break;
    }
    const auto width = static_cast<std::size_t>(static_cast<unsigned char>(size));
    groups.push_back(integer.substr(remaining - width, width));
    remaining -= width;
    ++groupIndex;
  }
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    if (!out.empty()) out += separator;
    out += *it;
  }
  return out;
}

constexpr std::array<std::string_view, 12> kShortMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

double hoursOf(std::int64_t seconds) {
  return static_cast<double>(seconds) / 3600.0;
}

double chartScale(std::span<const double> dayHours) {
  double scale = kMinimumChartHours;
  for (const double hours : dayHours) {
    if (hours > scale) scale = hours;  // NaN never compares greater
  }
  return scale;
}

std::int64_t elapsedSeconds(Instant now, Instant timerStart) {
  return std::max<std::int64_t>(0, floorDiv(now - timerStart, kMillisPerSecond));
}

std::string formatDuration(std::int64_t seconds) {
  const std::int64_t total = std::max<std::int64_t>(0, seconds);
  const std::int64_t hours = total / 3600;
  const std::int64_t minutes = (total % 3600) / 60;
  if (hours > 0) return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  return std::to_string(minutes) + "m";
}

std::locale userNumberLocale() {
  const std::string name = numericLocaleName();
  // The C locale groups nothing; the user of a bare system expects en-US.
  if (name == "C" || name == "POSIX" || name.starts_with("C.")) return enUsLikeLocale();
  try {
    return std::locale(name);
  } catch (const std::exception&) {
    return enUsLikeLocale();
  }
}

std::string formatMoney(double amount) {
  static const std::locale locale = userNumberLocale();
  return formatMoney(amount, locale);
}

std::string formatMoney(double amount, const std::locale& locale) {
  if (!std::isfinite(amount)) amount = 0.0;
  const RoundedDigits digits = roundToCents(std::fabs(amount));
  const bool showsZero = digits.integer == "0" && digits.fraction == "00";
  const auto& punct = std::use_facet<std::numpunct<wchar_t>>(locale);
  std::string text;
  if (std::signbit(amount) && !showsZero) text += '-';
  text += '$';
  text += groupDigits(digits.integer, punct);
  appendUtf8(text, punct.decimal_point());
  text += digits.fraction;
  return text;
}

std::string formatShortDate(Instant date) {
  const std::optional<std::tm> local = localFieldsOf(date);
  if (!local) return {};
  return std::string(kShortMonthNames.at(static_cast<std::size_t>(local->tm_mon))) + " " +
         std::to_string(local->tm_mday);
}

std::string formatWeekLabel(Instant weekStart) {
  return formatShortDate(weekStart) + " \u2013 " + formatShortDate(addCalendarDays(weekStart, 6));
}

}  // namespace tallyden
