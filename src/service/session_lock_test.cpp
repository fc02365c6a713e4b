#include "service/session_lock.h"

#include <gtest/gtest.h>

#include "runtime/log.h"
#include "runtime/sleep.h"
#include "runtime/virtual_loop.h"
#include "service/test_support.h"

namespace tallyden {
namespace {

// Takes the lock, notes the time it got it, and holds it until `release` is set.
Task<void> holdUntil(SessionLock* lock, Loop* loop, std::vector<Millis>* got,
                     std::shared_ptr<bool> release) {
  const SessionLock::Guard guard = co_await lock->acquire();
  got->push_back(loop->now());
  while (!*release) {
    SleepAwaitable pause = sleep_for(*loop, 100);
    co_await pause;
  }
}

TEST(SessionLockTest, WaitersQueueInOrderAndTakeOverAfterFiveSeconds) {
  VirtualLoop loop;
  SessionLock lock(loop, {});
  const Millis t0 = loop.now();
  std::vector<Millis> got;
  auto releaseFirst = std::make_shared<bool>(false);
  auto releaseRest = std::make_shared<bool>(true);
  ScopedLogCapture logs;
  spawn(holdUntil(&lock, &loop, &got, releaseFirst));
  spawn(holdUntil(&lock, &loop, &got, releaseRest));
  loop.run_pending();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_FALSE(lock.tryAcquire());  // a tick never waits
  loop.advance(4999);
  EXPECT_EQ(got.size(), 1U);
  loop.advance(1);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[1] - t0, 5000);
  EXPECT_EQ(lock.takeovers(), 1);
  EXPECT_TRUE(logs.contains("taking it over"));
  *releaseFirst = true;
  loop.advance(1000);
  EXPECT_FALSE(lock.heldInProcess());
  EXPECT_TRUE(lock.tryAcquire());
}

TEST(SessionLockTest, ReleaseHandsOverWithoutWaitingForTheDeadline) {
  VirtualLoop loop;
  SessionLock lock(loop, {});
  std::vector<Millis> got;
  auto release = std::make_shared<bool>(false);
  auto releaseNow = std::make_shared<bool>(true);
  spawn(holdUntil(&lock, &loop, &got, release));
  spawn(holdUntil(&lock, &loop, &got, releaseNow));
  spawn(holdUntil(&lock, &loop, &got, releaseNow));
  loop.run_pending();
  *release = true;
  loop.advance(100);
  EXPECT_EQ(got, (std::vector<Millis>{loop.now() - 100, loop.now(), loop.now()}));
  EXPECT_EQ(lock.takeovers(), 0);
}

TEST(SessionLockTest, FileLockExcludesAnotherCopyOfTheProgram) {
  // Two locks on one file stand for two processes: flock locks belong to the
  // open file, so they exclude each other within one process as well.
  testing::TempFolder folder;
  VirtualLoop loop;
  SessionLock mine(loop, folder.path() / "sb-x-auth-token.lock");
  SessionLock theirs(loop, folder.path() / "sb-x-auth-token.lock");
  std::optional<SessionLock::Guard> held = theirs.tryAcquire();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mine.tryAcquire());

  std::vector<Millis> got;
  const Millis t0 = loop.now();
  spawn(holdUntil(&mine, &loop, &got, std::make_shared<bool>(true)));
  loop.advance(1000);
  EXPECT_TRUE(got.empty());
  held.reset();  // the other copy lets go: picked up at the next poll
  loop.advance(SessionLock::kFilePollInterval);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_LE(got[0] - t0, 1000 + SessionLock::kFilePollInterval);

  // A copy that never lets go is taken over after 5 s.
  loop.advance(1000);
  held = theirs.tryAcquire();
  ASSERT_TRUE(held);
  got.clear();
  ScopedLogCapture logs;
  const Millis t1 = loop.now();
  spawn(holdUntil(&mine, &loop, &got, std::make_shared<bool>(true)));
  loop.advance(5000);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0] - t1, 5000);
  loop.advance(1000);
}

}  // namespace
}  // namespace tallyden
