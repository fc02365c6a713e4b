/*
 * Checks parsing, printing and ordering through text, so most cases are plain version strings. The
 * tables can be extended freely, except that the ascending one must stay in order because
 * neighbours are compared.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

namespace tallyden {
namespace {

SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  // A failed parse is reported above and 0.0.0 stands in, so the test goes on instead of reading
  // an empty optional.
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesAndPrintsBack) {
  for (const char* text : {"0.0.0", "1.0.4", "10.20.30", "1.0.5-beta.2", "1.0.0-alpha-a.b-c",
                           "1.0.0+build.1", "1.0.0-rc.1+exp.sha.5114f85"}) {
    EXPECT_EQ(to_string(v(text)), text);
  }
}

TEST(SemVer, RejectsMalformedText) {
  for (const char* text : {"", "1", "1.0", "1.0.4.1", "01.0.4", "1.00.4", "1.0.04", "v1.0.4",
                           " 1.0.4", "1.0.4 ", "1.0.4-", "1.0.4-01", "1.0.4-a..b", "1.0.4+",
                           "1.0.4+a..b", "1.0.4-a_b", "1.-1.0", "18446744073709551616.0.0"}) {
    // "1.-1.0" fails because its first hyphen leaves "1." as the core, which is two pieces and not
    // three. The last entry is one above the 64-bit maximum.
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
  }
}

// beta.2 before beta.11 and 1.0.5 before 1.0.10 would fail under a plain text comparison.
TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.4",
                             "1.0.5-rc.1",  "1.0.5",         "1.0.10",
                             "1.1.0",       "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
}

TEST(SemVer, IgnoresBuildMetadata) {
  EXPECT_EQ(v("1.0.5+a"), v("1.0.5+b"));
  EXPECT_EQ(v("1.0.5+a"), v("1.0.5"));
  EXPECT_FALSE(v("1.0.4+999") > v("1.0.4"));
}

}  // namespace
}  // namespace tallyden
