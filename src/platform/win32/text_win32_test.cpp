#include "platform/win32/text_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/tray_win32.h"

namespace tallyden::platform {
namespace {

TEST(Win32Text, Utf8AndUtf16RoundTripEveryPlane) {
  const std::string text = "Zo\xC3\xAB \xC5\x81ukasz \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x95\x91";
  const std::wstring wide = to_utf16(text);
  EXPECT_EQ(wide, L"Zo\u00EB \u0141ukasz \u5C71\u7530 \U0001F551");
  EXPECT_EQ(to_utf8(wide), text);
}

TEST(Win32Text, WhatIsNotUnicodeBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::wstring expected;
  };
  const Case cases[] = {
      {"a\xFF" "b", L"a\uFFFDb"},                   // a byte that never starts a sequence
      {"\xC3", L"\uFFFD"},                          // cut short at the end
      {"\xE5\xB1" "x", L"\uFFFDx"},                 // cut short, then ASCII again
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                // overlong form of '/'
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf16(c.utf8), c.expected) << c.utf8;

  // Lone surrogates, as a broken file name can hold them.
  const std::wstring broken = {L'a', static_cast<wchar_t>(0xD83D), L'b',
                               static_cast<wchar_t>(0xDC00)};
  EXPECT_EQ(to_utf8(broken), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Win32Text, TooltipsAreCutAtACharacterBoundary) {
  const std::wstring clock = L"\U0001F551";  // two units
  struct Case {
    std::wstring text;
    std::size_t expected_units;
  };
  const Case cases[] = {
      {std::wstring(127, L'a'), 127},
      {std::wstring(200, L'a'), 127},
      {std::wstring(126, L'a') + clock, 126},   // the pair would straddle the limit
      {std::wstring(125, L'a') + clock + L"z", 127},
      {std::wstring(10, L'a'), 10},
  };
  for (const Case& c : cases) {
    const std::wstring cut = cut_utf16(c.text, kTrayTooltipUnits);
    EXPECT_EQ(cut.size(), c.expected_units);
    EXPECT_EQ(c.text.substr(0, cut.size()), cut);
    EXPECT_FALSE(!cut.empty() && cut.back() >= 0xD800 && cut.back() <= 0xDBFF);
  }
}

TEST(Win32Menu, ItemTextsEscapeAmpersandsAndShowTheAccelerator) {
  EXPECT_EQ(menu_item_text({.id = "quit", .text = "Quit Tallyden", .accelerator = "Ctrl+Q"}),
            L"Quit Tallyden\tCtrl+Q");
  EXPECT_EQ(menu_item_text({.id = "x", .text = "Time & money"}), L"Time && money");
}

}  // namespace
}  // namespace tallyden::platform
