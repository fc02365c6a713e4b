/*
 * Runs the placement functions against a fake platform with two monitors side by side and a 660 x
 * 395 panel. Most tests go through show_at, which returns the calls the fake panel recorded, so
 * they check the computed corner and the order of move, show and focus together. The conversion
 * and the corner arithmetic also have direct tests for their limits.
 */
#include "host/placement.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/fake/fake_platform.h"

namespace tallyden::host {
namespace {

using platform::Monitor;
using platform::Rect;

Monitor monitor(std::string name, Rect bounds, Rect work) {
  return {.name = std::move(name), .bounds = bounds, .work_area = work};
}

class PlacementTest : public ::testing::Test {
 protected:
  platform::FakePlatform fake_;
  // Refers to a window owned by fake_, so fake_ has to be declared first.
  platform::FakeWindow& panel_ = fake_.add_window("panel", {660, 395});
  // Left: 1920 x 1080 with a bottom taskbar; right: 1280 x 1024 with a left one.
  Monitor left_ = monitor("left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}});
  // The bar takes 60 pixels on the left, so the work area starts at 1980. The corner is then 1980
  // + 1220 - 660 - 8 = 2532 across and 1024 - 395 - 8 = 621 down.
  Monitor right_ = monitor("right", {{1920, 0}, {1280, 1024}}, {{1980, 0}, {1220, 1024}});

  void SetUp() override {
    fake_.windows_.monitors_ = std::vector<Monitor>{left_, right_};
    fake_.windows_.primary_ = left_;
  }
  // Clearing first makes the returned list cover this one call.
  std::vector<std::string> show_at(double x, double y) {
    panel_.calls_.clear();
    show_panel_at(fake_.windows(), x, y);
    return panel_.calls_;
  }
};

using Calls = std::vector<std::string>;

TEST_F(PlacementTest, MovesToTheCornerOfTheMonitorUnderThePointThenShowsAndFocuses) {
  struct Case {
    const char* what;
    double x, y;
    Calls calls;
  };
  // On the left monitor the corner is 1920 - 660 - 8 = 1252 across and 1040 - 395 - 8 = 637 down.
  // The primary monitor is the left one as well, so the fallback cases expect the same move.
  const std::vector<Case> cases = {
      {"bottom taskbar: 8 px in from right and bottom",
       500,
       500,
       {"move 1252,637", "show", "focus"}},
      {"taskbar on the left: still bottom-right of the work area",
       2000,
       10,
       {"move 2532,621", "show", "focus"}},
      {"fractions drop toward zero", 1919.9, 5.5, {"move 1252,637", "show", "focus"}},
      {"right edge belongs to the next monitor", 1920, 0, {"move 2532,621", "show", "focus"}},
      {"point on no monitor: primary", -100000, -100000, {"move 1252,637", "show", "focus"}},
      {"1e12 clamps and lies on no monitor: primary", 1e12, 0, {"move 1252,637", "show", "focus"}},
      {"-1e12 likewise", -1e12, -1e12, {"move 1252,637", "show", "focus"}},
      {"NaN counts as 0",
       std::numeric_limits<double>::quiet_NaN(),
       0,
       {"move 1252,637", "show", "focus"}},
  };
  for (const Case& c : cases) EXPECT_EQ(show_at(c.x, c.y), c.calls) << c.what;
  EXPECT_TRUE(panel_.visible_);
  EXPECT_TRUE(panel_.focused_);
}

TEST_F(PlacementTest, ToScreenCoordinateTruncatesAndClamps) {
  EXPECT_EQ(to_screen_coordinate(100.9), 100);
  EXPECT_EQ(to_screen_coordinate(-0.9), 0);
  EXPECT_EQ(to_screen_coordinate(-5.5), -5);
  EXPECT_EQ(to_screen_coordinate(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_screen_coordinate(-1e12), std::numeric_limits<std::int32_t>::min());
  // Truncation leaves infinity as it is, and the upper clamp catches it.
  EXPECT_EQ(to_screen_coordinate(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int32_t>::max());
}

TEST_F(PlacementTest, NarrowOrShortWorkAreaPutsThePanelAtItsLeftOrTopEdge) {
  struct Case {
    Rect work;
    platform::Point expected;
  };
  // The height of 1000 gives 50 + 1000 - 395 - 8 = 647. Widths 668 and 669 sit on either side of
  // the limit: 668 - 660 - 8 = 0, and one pixel more moves the panel by one. In the last case the
  // offset of 612 is added to a negative origin: -1280 + 612 = -668.
  const std::vector<Case> cases = {
      {{{100, 50}, {600, 1000}}, {100, 647}},  // narrower than the panel
      {{{100, 50}, {668, 1000}}, {100, 647}},  // exactly panel + margin: dx 0
      {{{100, 50}, {669, 1000}}, {101, 647}},
      {{{100, 50}, {1000, 300}}, {432, 50}},  // shorter than the panel
      {{{-1280, 0}, {1280, 1024}}, {-668, 621}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(corner_position(c.work, {660, 395}), c.expected)
        << c.work.position.x << "," << c.work.position.y;
  }
}

TEST_F(PlacementTest, MissingMonitorOrSizeShowsWithoutMoving) {
  fake_.windows_.monitors_.reset();  // list fails: primary is used
  EXPECT_EQ(show_at(10, 10), (Calls{"move 1252,637", "show", "focus"}));
  fake_.windows_.primary_.reset();  // and no primary either
  EXPECT_EQ(show_at(10, 10), (Calls{"show", "focus"}));
  // Restores the monitors and the primary one, so that the size query is the only thing that fails
  // next.
  SetUp();
  panel_.fail_size_query_ = true;
  EXPECT_EQ(show_at(10, 10), (Calls{"show", "focus"}));
}

TEST_F(PlacementTest, FailingStepsDoNotStopTheNextOnes) {
  // The fake still records an operation that fails, so the list shows that each step was tried.
  panel_.fail_operations_ = true;
  EXPECT_EQ(show_at(10, 10), (Calls{"move 1252,637", "show", "focus"}));
}

TEST_F(PlacementTest, FirstContainingMonitorWinsWhenTheyOverlap) {
  // Same bounds as left_ but a smaller work area, so the move tells which one was chosen: 1000 -
  // 660 - 8 = 332 and 1000 - 395 - 8 = 597, against 1252,637 for left_.
  Monitor mirror = monitor("mirror", {{0, 0}, {1920, 1080}}, {{0, 0}, {1000, 1000}});
  fake_.windows_.monitors_ = std::vector<Monitor>{mirror, left_};
  EXPECT_EQ(show_at(10, 10), (Calls{"move 332,597", "show", "focus"}));
}

TEST_F(PlacementTest, HidePanelHidesAndIsHarmlessWhenHiddenOrMissing) {
  panel_.visible_ = true;
  hide_panel(fake_.windows());
  EXPECT_FALSE(panel_.visible_);
  hide_panel(fake_.windows());
  EXPECT_FALSE(panel_.visible_);
  platform::FakePlatform empty;
  hide_panel(empty.windows());
  show_panel_at(empty.windows(), 1, 1);  // no panel: nothing to do
}

}  // namespace
}  // namespace tallyden::host
