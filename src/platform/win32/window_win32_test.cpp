// The Win32 window, monitors and tray icon as real windows in a Windows
// desktop with a taskbar (Wine's, under tools/testenv/with-wine-desktop).
// WINE_DESKTOP_SIZE ("1280x800") tells the desktop's size when set.
#include "platform/win32/window_win32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/identity.h"
#include "host/placement.h"
#include "host/tray.h"
#include "platform/win32/system_win32.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/win32_platform.h"

namespace tallyden::platform {
namespace {

// Runs what the message queue holds now.
void pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

class Win32PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    platform_ = Win32Platform::create(GetModuleHandleW(nullptr), error);
    ASSERT_NE(platform_, nullptr) << error;
    ASSERT_TRUE(platform_->create_window(config::kPanelWindow, {}, error)) << error;
    panel_ = platform_->win32_window(std::string(config::kPanelLabel));
    ASSERT_NE(panel_, nullptr);
    pump();
  }

  [[nodiscard]] double scale() const { return panel_->scale_factor().value_or(1.0); }

  std::unique_ptr<Win32Platform> platform_;
  Win32Window* panel_ = nullptr;
};

TEST_F(Win32PlatformTest, ThePanelStartsAsItsDefinitionSays) {
  EXPECT_EQ(panel_->title(), "Tallyden");
  EXPECT_EQ(panel_->is_visible(), true);
  EXPECT_EQ(panel_->is_focused(), true);
  EXPECT_EQ(panel_->is_resizable(), false);
  EXPECT_EQ(panel_->is_decorated(), true);
  EXPECT_EQ(panel_->inner_size(), (Size{static_cast<std::uint32_t>(660 * scale()),
                                        static_cast<std::uint32_t>(395 * scale())}));
  // No minimise function and no sizing border; maximise and close remain.
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(panel_->hwnd(), GWL_STYLE));
  EXPECT_EQ(style & WS_MINIMIZEBOX, 0U);
  EXPECT_EQ(style & WS_THICKFRAME, 0U);
  EXPECT_NE(style & WS_MAXIMIZEBOX, 0U);
  EXPECT_NE(style & WS_SYSMENU, 0U);
  // Centred in the work area.
  const auto area = platform_->windows().primary_monitor()->work_area;
  const auto outer = *panel_->outer_size();
  const auto at = *panel_->outer_position();
  const int free_width = static_cast<int>(area.size.width) - static_cast<int>(outer.width);
  const int free_height = static_cast<int>(area.size.height) - static_cast<int>(outer.height);
  EXPECT_LE(std::abs(at.x - (area.position.x + free_width / 2)), 1);
  EXPECT_LE(std::abs(at.y - (area.position.y + free_height / 2)), 1);
}

TEST_F(Win32PlatformTest, ACloseRequestReachesTheHandlerAndTheWindowStays) {
  std::vector<bool> visibility;
  int closes = 0;
  panel_->on_visibility_changed([&](bool visible) { visibility.push_back(visible); });
  panel_->on_close_requested([&] {
    ++closes;
    (void)panel_->hide();  // the host's close rule
  });
  SendMessageW(panel_->hwnd(), WM_CLOSE, 0, 0);
  pump();
  EXPECT_EQ(closes, 1);
  EXPECT_NE(IsWindow(panel_->hwnd()), FALSE);
  EXPECT_EQ(panel_->is_visible(), false);
  EXPECT_EQ(visibility, std::vector<bool>{false});

  // The system menu's Close goes the same way.
  ASSERT_TRUE(panel_->show());
  SendMessageW(panel_->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  pump();
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(visibility, (std::vector<bool>{false, true, false}));
}

TEST_F(Win32PlatformTest, SizesAreLogicalOrPhysicalAndSurviveAFrameChange) {
  ASSERT_TRUE(panel_->set_size({SizeRequest::Unit::kLogical, 660, 600}));
  EXPECT_EQ(panel_->inner_size(), (Size{static_cast<std::uint32_t>(660 * scale()),
                                        static_cast<std::uint32_t>(600 * scale())}));
  ASSERT_TRUE(panel_->set_size({SizeRequest::Unit::kPhysical, 500, 300}));
  EXPECT_EQ(panel_->inner_size(), (Size{500, 300}));
  EXPECT_FALSE(panel_->set_size({SizeRequest::Unit::kPhysical, 0, 300}));

  // The front end lifts resizability around its own resize: the content
  // keeps its size while the frame thickens and thins again.
  ASSERT_TRUE(panel_->set_resizable(true));
  EXPECT_EQ(panel_->is_resizable(), true);
  EXPECT_EQ(panel_->inner_size(), (Size{500, 300}));
  ASSERT_TRUE(panel_->set_resizable(false));
  EXPECT_EQ(panel_->inner_size(), (Size{500, 300}));

  // Outer and inner geometry agree with each other.
  const Point outer = *panel_->outer_position();
  const Point inner = *panel_->inner_position();
  const Size outer_size = *panel_->outer_size();
  EXPECT_GE(inner.x, outer.x);
  EXPECT_GT(inner.y, outer.y);  // below the title bar
  EXPECT_GT(outer_size.height, 300U);
  ASSERT_TRUE(panel_->move_outer({40, 50}));
  EXPECT_EQ(panel_->outer_position(), (Point{40, 50}));
}

TEST_F(Win32PlatformTest, MonitorsHaveWorkAreasAndAPrimary) {
  const auto monitors = platform_->windows().monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  const auto primary = platform_->windows().primary_monitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->bounds.position, (Point{0, 0}));
  EXPECT_GT(primary->scale_factor, 0.0);
  // The taskbar sits inside the monitor and outside the work area.
  EXPECT_LT(primary->work_area.size.height, primary->bounds.size.height);
  if (const char* size = std::getenv("WINE_DESKTOP_SIZE")) {
    const std::string expected = std::to_string(primary->bounds.size.width) + "x" +
                                 std::to_string(primary->bounds.size.height);
    EXPECT_EQ(expected, size);
  }
  ASSERT_NE(SetCursorPos(123, 234), FALSE);
  // Under Wine the pointer moves through the X server, which may answer a
  // moment later: look again for up to two seconds.
  std::optional<Point> cursor;
  for (int attempt = 0; attempt < 100; ++attempt) {
    pump();
    cursor = platform_->windows().cursor_position();
    if (cursor == Point{123, 234}) break;
    Sleep(20);
  }
  EXPECT_EQ(cursor, (Point{123, 234}));
}

TEST_F(Win32PlatformTest, ThePanelGoesToTheBottomRightOfTheWorkAreaAndFocused) {
  (void)panel_->hide();
  host::show_panel_at(platform_->windows(), 10.7, 10.2);
  pump();
  const auto area = platform_->windows().primary_monitor()->work_area;
  const auto outer = *panel_->outer_size();
  EXPECT_EQ(panel_->outer_position(),
            (Point{area.position.x + static_cast<int>(area.size.width - outer.width) - 8,
                   area.position.y + static_cast<int>(area.size.height - outer.height) - 8}));
  EXPECT_EQ(panel_->is_visible(), true);
  EXPECT_EQ(panel_->is_focused(), true);
}

TEST_F(Win32PlatformTest, TheTrayIconCarriesTheMenuAndACutTooltip) {
  std::string error;
  std::unique_ptr<TrayIcon> icon = host::create_tray(*platform_, error);
  ASSERT_NE(icon, nullptr) << error;
  auto* tray = platform_->win32_tray().icons_.at(0);
  EXPECT_EQ(tray->id(), "control-tray-v2");
  EXPECT_EQ(tray->shell_tooltip(), L"Tallyden");
  EXPECT_EQ(tray->menu_texts(),
            (std::vector<std::wstring>{L"Open Tallyden", L"-", L"Quit Tallyden\tCtrl+Q"}));

  // 120 clocks of two units each: the shell gets 63 of them, 126 units.
  std::string clocks;
  for (int i = 0; i < 120; ++i) clocks += "\xF0\x9F\x95\x91";
  ASSERT_TRUE(icon->set_tooltip(clocks));
  EXPECT_EQ(tray->shell_tooltip().size(), 126U);

  ASSERT_TRUE(icon->set_visible(false));
  ASSERT_TRUE(icon->set_visible(true));
  // What Explorer broadcasts after a restart: the icon is added again.
  SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(tray->valid());
  icon.reset();
  EXPECT_TRUE(platform_->win32_tray().icons_.empty());
}

TEST_F(Win32PlatformTest, RequestExitEndsTheLoopWithItsCode) {
  platform_->system().request_exit(3);
  EXPECT_EQ(platform_->run(), 3);
}

}  // namespace
}  // namespace tallyden::platform
