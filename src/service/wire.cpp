/*
 * Turns values into the text and JSON the service's requests use, and reads its answers back. Each
 * function stands alone and keeps no state. The readers report bad input as an empty optional
 * instead of throwing, so callers can treat it as a missing value.
 */
#include "service/wire.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tallyden {

std::string formEncode(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that a byte above 127 gives table indexes of 0 to 15 below: 0xE4 becomes %E4.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4U];
      out += kHex[u & 15U];
    }
  }
  return out;
}

std::string stripSelectWhitespace(std::string_view columns) {
  std::string out;
  out.reserve(columns.size());
  // Flips at each double quote; blanks inside a quoted name belong to it and stay.
  bool quoted = false;
  for (const char c : columns) {
    if (!quoted && std::isspace(static_cast<unsigned char>(c)) != 0) continue;
    if (c == '"') quoted = !quoted;
    out += c;
  }
  return out;
}

std::optional<Json> parseJson(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<double> parseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  // from_chars takes no '+'; a sign after it is not a number either.
  if (i < text.size() && text[i] == '+') {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) return std::nullopt;
  }
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // Stopping short of `last` rejects "12abc", and the finite check rejects "inf" and "nan", which
  // from_chars would accept.
  if (error != std::errc() || end != last || first == last || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> wholeWithin(double value, std::int64_t min, std::int64_t max) {
  if (!std::isfinite(value)) return std::nullopt;
  // Cut towards zero before the comparison, so 3600.9 gives 3600 and -5.5 gives -5.
  const double whole = std::trunc(value);
  // Compared as doubles before the cast; the bounds used here are exact there.
  if (whole < static_cast<double>(min) || whole > static_cast<double>(max)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

Json jsonNumber(double value) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53: every integer below is exact
  // 120.0 goes out as 120; 95.5 and values from 2^53 up stay doubles.
  if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < kLimit) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

std::optional<std::string> keyText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A numeric key 7 becomes "7".
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

}  // namespace tallyden
