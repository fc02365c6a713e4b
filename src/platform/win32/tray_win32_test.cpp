/*
 * Checks the two text helpers behind the tray icon, which need neither a window nor the shell:
 * UTF-8 text goes in and the wide string that comes out is compared.
 */
#include "platform/win32/tray_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyden::platform {
namespace {

TEST(Win32Tray, TooltipsAreCutTo127UnitsAtACharacterBoundary) {
  const std::string clock = "\xF0\x9F\x95\x91";  // one character, two UTF-16 units
  struct Case {
    std::string text;
    std::size_t units;
  };
  // The limit counts UTF-16 units, not bytes or characters. In the 125-letter case the pair just
  // fits (125 + 2 = 127), so only the "z" is dropped.
  const Case cases[] = {
      {std::string(127, 'a'), 127},
      {std::string(200, 'a'), 127},
      {std::string(126, 'a') + clock, 126},  // the pair would straddle the limit
      {std::string(125, 'a') + clock + "z", 127},
      {std::string(120, 'a') + "\xC3\xAB\xC3\xAB", 122},  // two bytes, one unit
      {"Tallyden", 8},
      {"", 0},
  };
  for (const Case& c : cases) {
    const std::wstring tip = tray_tooltip(c.text);
    EXPECT_EQ(tip.size(), c.units) << c.text;
    ASSERT_FALSE(tip.empty() && c.units > 0);
    // Never half a pair at the end.
    if (!tip.empty()) {
      EXPECT_FALSE(tip.back() >= 0xD800 && tip.back() <= 0xDBFF) << c.text;
    }
  }
  EXPECT_EQ(tray_tooltip(std::string(126, 'a') + clock), std::wstring(126, L'a'));
}

TEST(Win32Tray, MenuItemTextsEscapeAmpersandsAndShowTheAccelerator) {
  EXPECT_EQ(menu_item_text({.id = "quit", .text = "Quit Tallyden", .accelerator = "Ctrl+Q"}),
            L"Quit Tallyden\tCtrl+Q");
  // Without an accelerator no tab is added either.
  EXPECT_EQ(menu_item_text({.id = "open", .text = "Open Tallyden"}), L"Open Tallyden");
  EXPECT_EQ(menu_item_text({.id = "x", .text = "Time & money"}), L"Time && money");
}

}  // namespace
}  // namespace tallyden::platform
