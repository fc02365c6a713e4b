/*
 * Drives PageRecovery on virtual time with actions that only count, so long pauses cost nothing
 * and can be checked to the millisecond. No page is really loaded: the tests themselves report
 * loaded() and crashed() in the order a window would.
 */
#include "runtime/page_recovery.h"

#include <gtest/gtest.h>

#include "runtime/virtual_loop.h"

namespace tallyden {
namespace {

class PageRecoveryTest : public ::testing::Test {
 protected:
  // Must stay above recovery_: members are destroyed in reverse order, and the pending timer in
  // recovery_ still calls this loop when it is cancelled.
  VirtualLoop loop_;
  int reloads_ = 0;
  int give_ups_ = 0;
  PageRecovery recovery_{loop_,
                         {.reload = [this] { ++reloads_; }, .give_up = [this] { ++give_ups_; }}};
};

TEST_F(PageRecoveryTest, APageThatDiesAtEveryLoadIsReloadedWithGrowingPausesThenGivenUp) {
  recovery_.loaded();
  const Millis pauses[] = {500, 1'000, 2'000};
  for (int i = 0; i < PageRecovery::kMaxReloads; ++i) {
    SCOPED_TRACE(i);
    recovery_.crashed();
    // Stops one millisecond short of the pause, so the next step shows that the reload comes
    // exactly on time.
    loop_.advance(pauses[i] - 1);
    EXPECT_EQ(reloads_, i) << "not before the pause ends";
    loop_.advance(1);
    EXPECT_EQ(reloads_, i + 1);
  }
  EXPECT_EQ(give_ups_, 0);
  recovery_.crashed();
  EXPECT_EQ(give_ups_, 1);
  EXPECT_TRUE(recovery_.given_up());
  loop_.advance(3'600'000);
  recovery_.crashed();  // what the error page's own process does is not ours to count
  loop_.advance(3'600'000);
  EXPECT_EQ(reloads_, PageRecovery::kMaxReloads) << "no endless reloading";
  EXPECT_EQ(give_ups_, 1);
}

TEST_F(PageRecoveryTest, OnlyAPageThatStayedUpStartsTheCountAgain) {
  // Up for a little less than kStableAfter each time: still in a row.
  for (int i = 0; i < PageRecovery::kMaxReloads; ++i) {
    recovery_.loaded();
    loop_.advance(PageRecovery::kStableAfter - 1);
    recovery_.crashed();
    // The longest pause covers the shorter ones too, so the reload has run before the next load is
    // reported.
    loop_.advance(PageRecovery::kMaxDelay);
  }
  recovery_.loaded();
  loop_.advance(PageRecovery::kStableAfter - 1);
  recovery_.crashed();
  EXPECT_TRUE(recovery_.given_up());
  EXPECT_EQ(reloads_, PageRecovery::kMaxReloads);

  // Up for kStableAfter between bursts: never given up, the pause starts short.
  PageRecovery stable(loop_,
                      {.reload = [this] { ++reloads_; }, .give_up = [this] { ++give_ups_; }});
  // Both objects share these counters, which still hold the three reloads and one give-up of the
  // first part.
  reloads_ = 0;
  give_ups_ = 0;
  // Each round has three crashes in a row and a fourth after a full stable period. The fourth
  // starts the count again and waits only 500 ms, so the totals after the rounds are 4, 8 and 12
  // reloads.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < PageRecovery::kMaxReloads; ++i) {
      stable.crashed();
      loop_.advance(PageRecovery::kMaxDelay);
      stable.loaded();
    }
    loop_.advance(PageRecovery::kStableAfter);
    stable.crashed();
    loop_.advance(PageRecovery::kFirstDelay);
    EXPECT_EQ(reloads_, (round + 1) * (PageRecovery::kMaxReloads + 1));
    stable.loaded();
    loop_.advance(PageRecovery::kStableAfter);
  }
  EXPECT_EQ(give_ups_, 0);
  EXPECT_FALSE(stable.given_up());
}

TEST_F(PageRecoveryTest, TryingAgainReloadsAtOnceWithAFreshCount) {
  // One crash more than kMaxReloads: the first three lead to reloads, the fourth to giving up.
  for (int i = 0; i <= PageRecovery::kMaxReloads; ++i) {
    recovery_.crashed();
    loop_.advance(PageRecovery::kMaxDelay);
  }
  ASSERT_TRUE(recovery_.given_up());
  const int before = reloads_;
  recovery_.try_again();
  EXPECT_EQ(reloads_, before + 1);
  EXPECT_FALSE(recovery_.given_up());
  // The reload made by try_again() itself is not counted, so three more crashes still get their
  // reloads: 3 + 1 + 3 = 7 in all.
  EXPECT_EQ(recovery_.reloads_in_row(), 0);
  // Dies again at once: the whole round of reloads again before giving up.
  for (int i = 0; i < PageRecovery::kMaxReloads; ++i) {
    recovery_.crashed();
    loop_.advance(PageRecovery::kMaxDelay);
  }
  EXPECT_EQ(reloads_, before + 1 + PageRecovery::kMaxReloads);
  EXPECT_FALSE(recovery_.given_up());
  recovery_.crashed();
  EXPECT_EQ(give_ups_, 2);
}

TEST_F(PageRecoveryTest, APageLetGoOnPurposeIsNotReloadedAndStartsAFreshCount) {
  for (int i = 0; i <= PageRecovery::kMaxReloads; ++i) {
    recovery_.crashed();
    loop_.advance(PageRecovery::kMaxDelay);
  }
  ASSERT_TRUE(recovery_.given_up());
  // A crash after giving up is ignored, so it leaves no timer behind for reset() to meet.
  recovery_.crashed();
  recovery_.reset();
  EXPECT_FALSE(recovery_.given_up());
  const int before = reloads_;
  recovery_.crashed();  // the new page dies: one pause, then a reload
  ASSERT_TRUE(recovery_.reload_pending());
  // Must cancel the waiting timer as well as the count, or the page that was let go would come
  // back after 500 ms.
  recovery_.reset();  // let go while that reload waited
  loop_.advance(PageRecovery::kMaxDelay);
  EXPECT_EQ(reloads_, before);
}

TEST_F(PageRecoveryTest, AReloadWaitingWhenTheWindowGoesNeverRuns) {
  {
    // The timer's callback holds a pointer to this object; destroying the Timer member cancels it
    // before that pointer can be used.
    PageRecovery gone(loop_, {.reload = [this] { ++reloads_; }, .give_up = {}});
    gone.crashed();
    EXPECT_TRUE(gone.reload_pending());
  }
  loop_.advance(PageRecovery::kMaxDelay);
  EXPECT_EQ(reloads_, 0);
}

}  // namespace
}  // namespace tallyden
