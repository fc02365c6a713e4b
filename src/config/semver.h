// Semantic versions (major.minor.patch[-pre-release][+build]) and their order:
// a pre-release sorts below its release, build metadata takes no part.
//
//   auto v = parse_semver("1.0.5-beta.2+exp.sha.5114f85");
//   v && *v > *parse_semver("1.0.4")   // true
//   *parse_semver("1.0.5-rc.1") < *parse_semver("1.0.5")   // true
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyden {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> prerelease;
  // Kept for display only; never compared.
  std::string build;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return std::is_eq(a <=> b); }
};

// Strict parse: no leading zeros in numbers, no empty identifiers, only
// [0-9A-Za-z-] in identifiers. Anything else gives nullopt.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// "1.0.5-beta.2+exp" back as text.
[[nodiscard]] std::string to_string(const SemVer& version);

}  // namespace tallyden
