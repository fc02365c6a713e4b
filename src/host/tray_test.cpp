/*
 * Drives the tray through a Host started on the fake platform, so the handlers under test are the
 * ones start() registered. A test calls start(), then click() or choose(), which fire the
 * callbacks stored in the fake tray's last specification. The effect is read from the panel's call
 * list and flags and from the recorded exit code.
 */
#include "host/tray.h"

#include <gtest/gtest.h>

#include "config/identity.h"
#include "host/host.h"
#include "host/loading_core.h"
#include "platform/fake/fake_platform.h"
#include "runtime/virtual_loop.h"

namespace tallyden::host {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;
using Calls = std::vector<std::string>;

// Members are built in the order they are declared: fake_ must exist before panel_ adds a window
// to it, and host_ comes last because it is built from the members above it. The panel is
// therefore already there when the host is constructed.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel_.visible_ = true;
    // The work area ends 40 pixels above the bottom of the screen, so the default click at y 1070
    // lies below it, as on a taskbar.
    platform::Monitor m{
        .name = "m", .bounds = {{0, 0}, {1920, 1080}}, .work_area = {{0, 0}, {1920, 1040}}};
    fake_.windows_.monitors_ = std::vector<platform::Monitor>{m};
    fake_.windows_.primary_ = m;
  }
  void click(TrayEvent::Kind kind, MouseButton button, ButtonState state,
             platform::Point at = {100, 1070}) {
    // Needs a successful start() first: until then spec_ is empty and there is no handler to call.
    fake_.tray_.spec_->on_event(TrayEvent{
        .kind = kind, .button = button, .state = state, .position = at, .icon_id = kTrayId});
  }
  void choose(const std::string& id) { fake_.tray_.spec_->on_menu_item(id); }

  VirtualLoop loop_;
  platform::FakePlatform fake_;
  platform::FakeWindow& panel_ = fake_.add_window("panel", {660, 395});
  LoadingCore core_;
  config::UnsupportedLoginItem login_;
  config::UnsupportedUpdater updater_;
  Host host_{fake_, loop_, core_, login_, updater_};
};

TEST_F(HostTest, StartCreatesTheTrayIconWithItsMenuAndAttributes) {
  ASSERT_EQ(host_.start(), std::nullopt);
  const platform::TrayIconSpec& spec = *fake_.tray_.spec_;
  EXPECT_EQ(spec.id, "control-tray-v2");
  EXPECT_EQ(spec.tooltip, "Tallyden");
  EXPECT_EQ(spec.title, "");
  EXPECT_FALSE(spec.icon_as_template);
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_EQ(spec.image.width, 32U);
  EXPECT_EQ(spec.image.height, 32U);
  ASSERT_EQ(fake_.tray_.image_copy_.size(), 4096U);
  EXPECT_EQ(fake_.tray_.image_copy_[3], 0) << "top-left corner is transparent";
  // Row 16, column 16 is pixel 528; its fourth byte, the alpha, is at index 2115.
  EXPECT_EQ(fake_.tray_.image_copy_[(16 * 32 + 16) * 4 + 3], 255) << "centre is opaque";
  ASSERT_EQ(spec.menu.size(), 3U);
  EXPECT_EQ(spec.menu[0].id, "open");
  EXPECT_EQ(spec.menu[0].text, "Open Tallyden");
  EXPECT_EQ(spec.menu[0].accelerator, std::nullopt);
  EXPECT_EQ(spec.menu[1].kind, platform::MenuItem::Kind::kSeparator);
  EXPECT_EQ(spec.menu[2].id, "quit");
  EXPECT_EQ(spec.menu[2].text, "Quit Tallyden");
  EXPECT_EQ(spec.menu[2].accelerator, "Ctrl+Q");
  EXPECT_TRUE(spec.menu[0].enabled && spec.menu[2].enabled);
  EXPECT_NE(host_.trays().find("control-tray-v2"), nullptr);
}

// A platform whose web view is not built yet (Windows before WebView2): the
// tray and the window rules still run, with an empty panel.
TEST_F(HostTest, StartsWithoutAWebViewAndTheTrayStillToggles) {
  // Removes the view but leaves the window in place, so web_view("panel") answers null while
  // find("panel") still works.
  fake_.views_.erase("panel");
  ASSERT_EQ(host_.start(), std::nullopt);
  click(TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp);
  EXPECT_EQ(panel_.visible_, false);
  click(TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp);
  EXPECT_EQ(panel_.visible_, true);
}

TEST_F(HostTest, StartFailsWithoutATrayIconAndNamesIt) {
  fake_.tray_.fail_with_ = "no tray host";
  auto error = host_.start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("no tray host"), std::string::npos);
}

TEST_F(HostTest, LeftReleaseTogglesOtherEventsDoNothing) {
  ASSERT_EQ(host_.start(), std::nullopt);
  // Drops whatever start() did to the panel, so the list holds just what the events cause.
  panel_.calls_.clear();
  // Each row differs in one field from the accepted event, a left click with the button up: the
  // first in state, the next two in button, the last four in kind.
  for (auto [kind, button, state] :
       {std::tuple{TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kDown},
        std::tuple{TrayEvent::Kind::kClick, MouseButton::kRight, ButtonState::kUp},
        std::tuple{TrayEvent::Kind::kClick, MouseButton::kMiddle, ButtonState::kUp},
        std::tuple{TrayEvent::Kind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp},
        std::tuple{TrayEvent::Kind::kEnter, MouseButton::kLeft, ButtonState::kUp},
        std::tuple{TrayEvent::Kind::kMove, MouseButton::kLeft, ButtonState::kUp},
        std::tuple{TrayEvent::Kind::kLeave, MouseButton::kLeft, ButtonState::kUp}}) {
    click(kind, button, state);
  }
  EXPECT_TRUE(panel_.calls_.empty());

  click(TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp);
  EXPECT_EQ(panel_.calls_, Calls{"hide"});
  click(TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp);
  // The panel lands 8 pixels in from the right and bottom edges of the work area, not at the
  // click: 1920 - 660 - 8 = 1252 and 1040 - 395 - 8 = 637.
  EXPECT_EQ(panel_.calls_, (Calls{"hide", "move 1252,637", "show", "focus"}));
  EXPECT_TRUE(panel_.visible_);

  panel_.fail_visible_query_ = true;  // counts as hidden: placed and shown
  panel_.calls_.clear();
  click(TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp);
  EXPECT_EQ(panel_.calls_, (Calls{"move 1252,637", "show", "focus"}));
}

TEST_F(HostTest, MenuOpenShowsWhereItWasQuitExitsZero) {
  ASSERT_EQ(host_.start(), std::nullopt);
  panel_.position_ = {40, 50};
  panel_.visible_ = false;
  panel_.calls_.clear();
  choose("open");
  EXPECT_EQ(panel_.calls_, (Calls{"show", "focus"}));
  EXPECT_EQ(panel_.position_, (platform::Point{40, 50}));
  // Ids match by exact case, so these two choices do nothing.
  choose("Open");
  choose("QUIT");
  EXPECT_EQ(panel_.calls_.size(), 2U);
  EXPECT_FALSE(fake_.system_.exit_code_);
  panel_.fail_operations_ = true;  // a failed show does not stop the focus
  panel_.calls_.clear();
  choose("open");
  EXPECT_EQ(panel_.calls_, (Calls{"show", "focus"}));
  choose("quit");
  // An empty exit_code_ does not equal 0, so this also proves that an exit was requested.
  EXPECT_EQ(fake_.system_.exit_code_, 0);
}

TEST_F(HostTest, CloseRequestHidesAndNeverEnds) {
  ASSERT_EQ(host_.start(), std::nullopt);
  // The fake does not hide itself on a close request; the hiding comes from the handler the host
  // installed.
  panel_.request_close();
  EXPECT_FALSE(panel_.visible_);
  EXPECT_FALSE(fake_.system_.exit_code_);
  panel_.request_close();  // already hidden: still fine
  EXPECT_FALSE(panel_.visible_);
  choose("open");
  EXPECT_TRUE(panel_.visible_);
}

}  // namespace
}  // namespace tallyden::host
