/*
 * Pins down the timer rules of the virtual loop: due timers run in time order, a callback sees its
 * own due time as now, and a cancelled or destroyed Timer does not fire. The tests move the clock
 * themselves through advance().
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/virtual_loop.h"

namespace tallyden {
namespace {

TEST(VirtualLoop, FiresDueTimersInOrderAtTheirOwnTimes) {
  VirtualLoop loop(1000);
  std::vector<std::pair<int, Millis>> fired;
  // Created first but due last, so creation order alone cannot give the expected result. The two
  // timers at 100 ms show that ties run in creation order.
  Timer c(loop, 300, [&] { fired.emplace_back(3, loop.now()); });
  Timer a(loop, 100, [&] { fired.emplace_back(1, loop.now()); });
  Timer b(loop, 100, [&] { fired.emplace_back(2, loop.now()); });
  loop.advance(1000);
  EXPECT_EQ(fired, (std::vector<std::pair<int, Millis>>{{1, 1100}, {2, 1100}, {3, 1300}}));
  EXPECT_EQ(loop.now(), 2000);
}

TEST(VirtualLoop, RepeatingTimersCancelAndCallbacksThatAddTimers) {
  VirtualLoop loop(0);
  int ticks = 0;
  // Declared before it is assigned, so the callback can capture it and cancel it from inside its
  // own third run.
  Timer repeat;
  repeat = Timer(
      loop, 1000,
      [&] {
        if (++ticks == 3) repeat.cancel();
      },
      Timer::kRepeat);
  std::vector<Millis> chained;
  Timer first(loop, 10, [&] {
    chained.push_back(loop.now());
    // A timer added from a callback counts from the callback's time.
    (void)loop.add_timer(
        5, [&] { chained.push_back(loop.now()); }, false);
  });
  loop.advance(10'000);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(chained, (std::vector<Millis>{10, 15}));
  // Finished one-shot timers must leave the loop too, not just the cancelled repeating one.
  EXPECT_EQ(loop.timer_count(), 0U);
}

TEST(VirtualLoop, DestroyedTimerNeverFires) {
  VirtualLoop loop(0);
  bool fired = false;
  {
    Timer t(loop, 5, [&] { fired = true; });
  }
  loop.advance(10);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace tallyden
