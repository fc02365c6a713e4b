#include "runtime/win32_loop.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"

namespace tallyden {
namespace {

// Every case arms this, so a lost post or timer fails the test instead of
// hanging it.
class Win32LoopTest : public ::testing::Test {
 protected:
  Win32LoopTest() : guard_(loop_, 20'000, [this] { loop_.quit(kGuardCode); }) {}

  static constexpr int kGuardCode = -99;
  Win32Loop loop_;
  Timer guard_;
};

TEST_F(Win32LoopTest, PostsFromManyThreadsRunOnTheLoopInTheOrderMade) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 2'000;
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  int ran = 0;
  bool all_on_loop = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        loop_.post([&, t, i] {
          all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
          seen[static_cast<std::size_t>(t)].push_back(i);
          if (++ran == kThreads * kPosts) loop_.quit(7);
        });
      }
    });
  }
  EXPECT_EQ(loop_.run(), 7);
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(all_on_loop);
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(one[static_cast<std::size_t>(i)], i);
  }
}

TEST_F(Win32LoopTest, PostsFromTheLoopThreadRunAfterTheCurrentOneInOrder) {
  std::vector<int> order;
  loop_.post([&] {
    loop_.post([&] { order.push_back(2); });
    loop_.post([&] {
      order.push_back(3);
      loop_.quit(0);
    });
    order.push_back(1);
  });
  EXPECT_EQ(loop_.run(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Win32LoopTest, TimersFireRepeatAndCancelAlsoFromInsideTheirCallback) {
  std::vector<std::string> events;
  Timer cancelled(loop_, 1, [&] { events.emplace_back("cancelled fired"); });
  cancelled.cancel();
  // Negative counts as no delay; a callback may add timers.
  Timer once(loop_, -5, [&] {
    events.emplace_back("once");
    (void)loop_.add_timer(
        1, [&] { events.emplace_back("added"); }, false);
  });
  int repeats = 0;
  Timer repeat;
  repeat = Timer(
      loop_, 1,
      [&] {
        if (++repeats == 3) {
          repeat.cancel();  // from inside its own callback
          events.emplace_back("repeat x3");
          // Well after the others are due.
          (void)loop_.add_timer(
              50, [&] { loop_.quit(1); }, false);
        }
      },
      Timer::kRepeat);
  // A one-shot timer that cancels itself once it has fired: a no-op.
  Loop::TimerId self = 0;
  self = loop_.add_timer(
      1, [&] { loop_.cancel_timer(self); }, false);

  EXPECT_EQ(loop_.run(), 1);
  EXPECT_EQ(repeats, 3);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"added", "once", "repeat x3"}));
  EXPECT_TRUE(once.armed());  // a fired one-shot still counts as armed
}

TEST_F(Win32LoopTest, NowIsTheWallClock) {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  FILETIME file{};
  SystemTimeToFileTime(&utc, &file);
  const long long expected =
      ((static_cast<long long>(file.dwHighDateTime) << 32U) + file.dwLowDateTime) / 10'000 -
      11'644'473'600'000LL;
  EXPECT_GE(loop_.now(), 1'700'000'000'000);
  EXPECT_NEAR(static_cast<double>(loop_.now()), static_cast<double>(expected), 2'000.0);
}

TEST_F(Win32LoopTest, AThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  const ScopedLogCapture capture;
  std::vector<int> order;
  loop_.post([] { throw std::runtime_error("post broke"); });
  loop_.post([&] { order.push_back(1); });
  Timer bad(loop_, 1, [] { throw 42; });
  Timer after(loop_, 30, [&] {
    order.push_back(2);
    loop_.quit(3);
  });
  EXPECT_EQ(loop_.run(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(capture.contains("post broke"));
  EXPECT_TRUE(capture.contains("unknown exception"));
}

// A modal loop of the system (a menu, a message box) pumps the thread's
// messages itself; posts and timers still run inside it, and a quit asked for
// there ends it and then run().
TEST_F(Win32LoopTest, PostsAndTimersRunInsideAModalLoopAndQuitEndsBoth) {
  bool posted_ran = false;
  bool timer_ran = false;
  bool modal_ended = false;
  loop_.post([&] {
    std::thread([&] { loop_.post([&] { posted_ran = true; }); }).join();
    Timer tick(loop_, 1, [&] {
      timer_ran = true;
      loop_.quit(5);
    });
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    // As a modal loop does, hands the quit on to the outer loop.
    if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
    modal_ended = true;
  });
  EXPECT_EQ(loop_.run(), 5);
  EXPECT_TRUE(posted_ran);
  EXPECT_TRUE(timer_ran);
  EXPECT_TRUE(modal_ended);
}

TEST_F(Win32LoopTest, QuitFromAnotherThreadAndRunAgain) {
  std::thread([&] { loop_.quit(11); }).join();
  EXPECT_EQ(loop_.run(), 11);
  bool ran = false;
  loop_.post([&] {
    ran = true;
    loop_.quit(12);
  });
  EXPECT_EQ(loop_.run(), 12);
  EXPECT_TRUE(ran);
}

TEST(Win32Loop, DestroyedLoopDropsItsPostsAndTimers) {
  int ran = 0;
  {
    Win32Loop loop;
    loop.post([&] { ++ran; });
    (void)loop.add_timer(
        0, [&] { ++ran; }, false);
  }
  // A second loop on the same thread pumps the same message queue: what the
  // first left behind must not reach anything.
  Win32Loop other;
  Timer end(other, 30, [&] { other.quit(0); });
  EXPECT_EQ(other.run(), 0);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace tallyden
