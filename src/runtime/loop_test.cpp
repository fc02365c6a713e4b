#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/glib_loop.h"
#include "runtime/virtual_loop.h"

namespace tallyden {
namespace {

TEST(VirtualLoop, FiresDueTimersInOrderAtTheirOwnTimes) {
  VirtualLoop loop(1000);
  std::vector<std::pair<int, Millis>> fired;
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

TEST(GlibLoop, PostFromAnotherThreadRunsOnTheLoop) {
  GMainContext* context = g_main_context_new();
  {
    GlibLoop loop(context);
    const auto loop_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    int ran = 0;
    std::thread poster([&] {
      for (int i = 0; i < 100; ++i) {
        loop.post([&] {
          ran_on = std::this_thread::get_id();
          if (++ran == 100) loop.quit();
        });
      }
    });
    // A safety net so a lost post fails the test instead of hanging it.
    Timer guard(loop, 10'000, [&] { loop.quit(); });
    loop.run();
    poster.join();
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(ran_on, loop_thread);
  }
  g_main_context_unref(context);
}

TEST(GlibLoop, TimersFireAndCancel) {
  GMainContext* context = g_main_context_new();
  {
    GlibLoop loop(context);
    std::vector<int> order;
    Timer cancelled(loop, 1, [&] { order.push_back(0); });
    cancelled.cancel();
    int repeats = 0;
    Timer repeat(
        loop, 1,
        [&] {
          if (++repeats == 3) {
            repeat.cancel();
            order.push_back(1);
            loop.quit();
          }
        },
        Timer::kRepeat);
    Timer guard(loop, 10'000, [&] { loop.quit(); });
    loop.run();
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_GE(loop.now(), 1'700'000'000'000);  // wall clock, not monotonic
  }
  g_main_context_unref(context);
}

}  // namespace
}  // namespace tallyden
