/*
 * Drives a GlibLoop on a private GLib context and checks posting across threads, timers, and
 * callbacks that throw. Each test builds the loop in an inner block, so the loop and the Timers
 * declared after it are destroyed before the context reference is dropped. A callback ends run()
 * by calling quit(), and results are checked once run() has returned.
 */
#include "runtime/glib_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/log.h"

namespace tallyden {
namespace {

TEST(GlibLoop, PostFromAnotherThreadRunsOnTheLoop) {
  GMainContext* context = g_main_context_new();
  {
    GlibLoop loop(context);
    const auto loop_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    int ran = 0;
    std::thread poster([&] {
      for (int i = 0; i < 100; ++i) {
        // ran and ran_on need no lock as long as post() runs these callbacks on the loop thread;
        // the poster only queues them.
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
            // The callback goes on using its captures after cancelling its own timer, so
            // cancelling must not destroy the function while it runs.
            repeat.cancel();
            order.push_back(1);
            loop.quit();
          }
        },
        Timer::kRepeat);
    Timer guard(loop, 10'000, [&] { loop.quit(); });
    loop.run();
    // A 0 in the list would mean the cancelled timer still fired.
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_GE(loop.now(), 1'700'000'000'000);  // wall clock, not monotonic
  }
  g_main_context_unref(context);
}

TEST(GlibLoop, ACallbackThatThrowsIsLoggedAndTheLoopGoesOn) {
  GMainContext* context = g_main_context_new();
  {
    GlibLoop loop(context);
    const ScopedLogCapture logs;
    int repeats = 0;
    loop.post([] { throw std::runtime_error("posted work failed"); });
    Timer once(loop, 1, [] { throw std::runtime_error("timer failed"); });
    Timer repeat(
        loop, 2,
        [&] {
          // quit() is posted before the throw and runs as a callback of its own; the timer may
          // fire again first, hence "at least 2" below.
          if (++repeats == 2) loop.post([&] { loop.quit(); });
          throw 42;  // not even a std::exception
        },
        Timer::kRepeat);
    Timer guard(loop, 10'000, [&] { loop.quit(); });
    loop.run();
    EXPECT_GE(repeats, 2);  // the repeating timer kept running after throwing
    EXPECT_TRUE(logs.contains("loop callback failed: posted work failed"));
    EXPECT_TRUE(logs.contains("loop callback failed: timer failed"));
    EXPECT_TRUE(logs.contains("loop callback failed: an exception that is not a std::exception"));
  }
  g_main_context_unref(context);
}

}  // namespace
}  // namespace tallyden
