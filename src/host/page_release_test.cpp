#include "host/page_release.h"

#include <gtest/gtest.h>

#include "runtime/virtual_loop.h"

namespace tallyden::host {
namespace {

constexpr Millis kDelay = 60'000;

class PageReleaseTest : public ::testing::Test {
 protected:
  VirtualLoop loop_;
  int releases_ = 0;
  PageRelease release_{loop_, kDelay, [this] { ++releases_; }};
};

TEST_F(PageReleaseTest, GoesAfterTheDelayHiddenAndQuickCyclesKeepIt) {
  release_.on_visibility(true);
  loop_.advance(10 * kDelay);
  EXPECT_EQ(releases_, 0) << "never while shown";

  // Hide and show again within the delay, several times: the page stays, and
  // each hide starts the count afresh.
  for (int i = 0; i < 3; ++i) {
    release_.on_visibility(false);
    loop_.advance(kDelay - 1);
    release_.on_visibility(true);
  }
  loop_.advance(kDelay);
  EXPECT_EQ(releases_, 0);

  release_.on_visibility(false);
  loop_.advance(kDelay - 1);
  EXPECT_EQ(releases_, 0);
  loop_.advance(1);
  EXPECT_EQ(releases_, 1);
  EXPECT_TRUE(release_.released());
  loop_.advance(10 * kDelay);
  EXPECT_EQ(releases_, 1) << "once per hide";

  // Shown again (the page is made anew), then hidden: released again.
  release_.on_visibility(true);
  EXPECT_FALSE(release_.released());
  release_.on_visibility(false);
  loop_.advance(kDelay);
  EXPECT_EQ(releases_, 2);
}

TEST_F(PageReleaseTest, APageHoldingInputIsKeptUntilItLetsGo) {
  release_.on_visibility(true);
  release_.on_page_input(true);
  release_.on_visibility(false);
  loop_.advance(10 * kDelay);
  EXPECT_EQ(releases_, 0) << "typed text is never thrown away";

  // The input went (saved or cleared) while hidden: the delay counts from then.
  release_.on_page_input(false);
  loop_.advance(kDelay - 1);
  EXPECT_EQ(releases_, 0);
  // Input again just before the end: kept.
  release_.on_page_input(true);
  loop_.advance(kDelay);
  EXPECT_EQ(releases_, 0);
  release_.on_page_input(false);
  loop_.advance(kDelay);
  EXPECT_EQ(releases_, 1);

  // The new page starts with empty fields: its next hide releases it.
  release_.on_visibility(true);
  release_.on_visibility(false);
  loop_.advance(kDelay);
  EXPECT_EQ(releases_, 2);
}

}  // namespace
}  // namespace tallyden::host
