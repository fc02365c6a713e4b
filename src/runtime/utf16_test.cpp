/*
 * Checks the conversions against literal bytes and units: round trips through both character
 * types, the number of replacements for bad input, and cuts around a surrogate pair.
 */
#include "runtime/utf16.h"

#include <gtest/gtest.h>

namespace tallyden {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  // Contains sequences of one, two, three and four bytes, so each length is decoded and encoded;
  // the last character needs a surrogate pair.
  const std::string text = "Zo\xC3\xAB \xC5\x81ukasz \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x8E\xB5";
  const std::u16string wide = utf16_from_utf8(text);
  EXPECT_EQ(wide, u"Zo\u00EB \u0141ukasz \u5C71\u7530 \U0001F3B5");
  EXPECT_EQ(utf8_from_utf16(wide), text);
  EXPECT_EQ(utf8_from_wide(wide_from_utf8(text)), text);
}

TEST(Utf16, IllFormedInputBecomesReplacementCharacters) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } from_utf8[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                  // not a lead byte
      {"\xC3", u"\uFFFD"},            // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong form
      {"\xED\xA0\x80", u"\uFFFD"},    // an encoded surrogate
  };
  for (const auto& c : from_utf8) EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;

  // The high half is followed by an ordinary letter, which must survive the replacement.
  const std::u16string lone_high = {u'a', char16_t{0xD83C}, u'b'};
  const std::u16string lone_low = {char16_t{0xDFB5}};
  EXPECT_EQ(utf8_from_utf16(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_from_utf16(lone_low), "\xEF\xBF\xBD");
}

TEST(Utf16, CutNeverSplitsASurrogatePair) {
  const std::u16string text = u"ab\U0001F3B5c";  // a, b, pair, c: five units
  EXPECT_EQ(cut_utf16(text, 10), text);
  EXPECT_EQ(cut_utf16(text, 4), u"ab\U0001F3B5");
  // Three units would end on the high half at index 2, so the cut steps back to two.
  EXPECT_EQ(cut_utf16(text, 3), u"ab");
  EXPECT_EQ(cut_utf16(text, 0), u"");
}

}  // namespace
}  // namespace tallyden
