/*
 * Turns version text into a SemVer, orders two of them and prints one back. Parsing cuts the text
 * from the right: build metadata first, then the pre-release, then the three numbers, with one
 * malformed piece refusing the whole text. The ordering leans on what parsing guarantees, since
 * numeric identifiers are compared by length and that holds only without leading zeros.
 */
#include "config/semver.h"

#include <algorithm>
#include <limits>

namespace tallyden {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // A lone "0" passes, while "01" and the empty string do not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. For 18446744073709551616 the last step
    // has value 1844674407370955161 and digit 6; the limit is then 1844674407370955160, so it is
    // refused, while a final 5 still fits.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Keeps empty pieces, so "a..b" gives "a", "" and "b", and an empty text gives one empty piece;
// the callers rely on this to refuse them. The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = s.find(sep, start);
    parts.push_back(
        s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Identifiers of digits only compare numerically and below alphanumeric ones.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // The longer number is the larger: "2" sorts below "11". Nothing is converted, so digit
    // strings too long for 64 bits compare correctly too.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a.compare(b) <=> 0;
  }
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (const auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (const auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (const auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // true sorts above false, so 1.0.0 against 1.0.0-rc.1 gives greater, and two releases come out
  // equal.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release sorts above any of its pre-releases.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); std::is_neq(c))
      return c;
  }
  // With equal leading identifiers the longer list wins: alpha sorts below alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Build metadata goes first because it may contain hyphens: in "1.0.0+a-b" a search for '-'
  // would otherwise find a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (const std::string_view id : split(build, '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first hyphen ends the numbers; later ones belong to identifiers, as in
  // "1.0.0-alpha-a.b-c".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (const std::string_view id : split(text.substr(dash + 1), '.')) {
      // The leading zero rule holds for numeric pre-release identifiers but not for build ones, so
      // "1.0.4-01" fails and "1.0.4+01" passes.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0'))
        return std::nullopt;
      version.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string to_string(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  for (std::size_t i = 0; i < version.prerelease.size(); ++i) {
    text += (i == 0 ? "-" : ".") + version.prerelease[i];
  }
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace tallyden
