/*
 * Drives IdlePolling with a virtual clock and a fake desktop host, then checks what it recorded in
 * IdleStore and how often it asked. A test sets host.idleSeconds, and advancing the loop lets the
 * next poll read it. A poll starts inside setEnabled(true), but its result is checked after the
 * loop has run, hence the calls of advance(0).
 */
#include "tracker/idle_detection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "runtime/virtual_loop.h"
#include "tracker/controller_fakes.h"
#include "tracker/controller_test_fixture.h"

namespace tallyden::testing {
namespace {

class IdlePollingTest : public ::testing::Test {
 protected:
  // Stopping first and then running the loop for a minute lets a poll still under way finish while
  // the store and the host exist; the members are destroyed after this body.
  ~IdlePollingTest() override {
    polling.setEnabled(false);
    loop.advance(60'000);
    std::filesystem::remove_all(folder);
  }
  VirtualLoop loop;
  std::filesystem::path folder = freshFolder();
  LocalStorage storage{folder};
  IdleStore store{storage};
  FakeDesktopHost host{loop};
  IdlePolling polling{loop, store, &host};
};

TEST_F(IdlePollingTest, ThresholdIsReachedAtExactlyItsSeconds) {
  host.idleSeconds = 599;
  polling.setEnabled(true);
  loop.advance(0);
  EXPECT_FALSE(store.idleDetected());
  host.idleSeconds = 600;
  loop.advance(IDLE_POLL_INTERVAL_MS);
  EXPECT_TRUE(store.idleDetected());
  EXPECT_EQ(store.idleDurationSeconds(), 600);
  EXPECT_EQ(store.idleMinutes(), 10);
}

TEST_F(IdlePollingTest, LongerAbsenceGrowsTheRecordedPeriodUntilTheUserReturns) {
  polling.setEnabled(true);
  for (int poll = 0; poll <= 90; ++poll) {  // away for 15 minutes, then back
    host.idleSeconds = poll * 10.0;
    loop.advance(IDLE_POLL_INTERVAL_MS);
  }
  EXPECT_EQ(store.idleDurationSeconds(), 900);
  host.idleSeconds = 2;
  loop.advance(IDLE_POLL_INTERVAL_MS);
  EXPECT_EQ(store.idleDurationSeconds(), 900);  // the last reading before the return
  EXPECT_TRUE(store.idleDetected());
}

TEST_F(IdlePollingTest, PollsOnlyWhileEnabledAtOnceAndEveryTenSeconds) {
  loop.advance(60'000);
  EXPECT_EQ(host.idleCalls, 0);
  polling.setEnabled(true);
  EXPECT_EQ(host.idleCalls, 1);
  // Polls at 0, 10 and 20 s make 3; the next would come at 30 s.
  loop.advance(25'000);
  EXPECT_EQ(host.idleCalls, 3);
  polling.setEnabled(false);
  loop.advance(60'000);
  EXPECT_EQ(host.idleCalls, 3);
}

TEST_F(IdlePollingTest, NewThresholdRestartsWithAPollAtOnce) {
  // Below the default threshold of 600 s, but above the 300 s that setThreshold(5) brings.
  host.idleSeconds = 400;
  polling.setEnabled(true);
  loop.advance(5000);
  const int calls = host.idleCalls;
  store.markIdle(1);  // not a threshold change: no restart
  store.clearIdle();
  EXPECT_EQ(host.idleCalls, calls);
  store.setThreshold(5);
  EXPECT_EQ(host.idleCalls, calls + 1);
  loop.advance(0);
  EXPECT_TRUE(store.idleDetected());
  loop.advance(9999);  // the new loop's interval counts from the change
  EXPECT_EQ(host.idleCalls, calls + 1);
  loop.advance(1);
  EXPECT_EQ(host.idleCalls, calls + 2);
}

TEST_F(IdlePollingTest, FailingOrNonsenseReadingsRecordNothing) {
  host.idleSeconds.reset();  // the command fails
  polling.setEnabled(true);
  loop.advance(0);
  host.idleSeconds = -1e9;
  loop.advance(IDLE_POLL_INTERVAL_MS);
  host.idleSeconds = std::numeric_limits<double>::quiet_NaN();
  loop.advance(IDLE_POLL_INTERVAL_MS);
  EXPECT_FALSE(store.idleDetected());
  // Far beyond any 64-bit whole number, yet it has to count as a long absence.
  host.idleSeconds = 1e300;
  loop.advance(IDLE_POLL_INTERVAL_MS);
  EXPECT_TRUE(store.idleDetected());
}

TEST_F(IdlePollingTest, PollUnderWayWhenStoppedStillRecords) {
  host.idleSeconds = 900;
  host.idleDelay = 3000;
  polling.setEnabled(true);
  // The host needs 3 s to answer, so stopping here leaves the question open; its answer still
  // counts.
  polling.setEnabled(false);
  loop.advance(3000);
  EXPECT_TRUE(store.idleDetected());
}

}  // namespace
}  // namespace tallyden::testing
