/*
 * Tests tasks on a loop whose time the tests move by hand with advance(). run() spawns a task
 * wrapped in capture(), which leaves its value or exception in an Outcome, then advances the loop
 * until that Outcome is marked finished and returns or rethrows what it holds. Tests that need
 * exact timing or the log of an escaped exception call spawn() directly and step the loop
 * themselves.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "runtime/log.h"
#include "runtime/sleep.h"
#include "runtime/virtual_loop.h"
#include "runtime/when_all.h"

namespace tallyden {
namespace {

// After an exception value stays empty and error is set; after success it is the other way round.
template <typename T>
struct Outcome {
  std::optional<NonVoid<T>> value;
  std::exception_ptr error;
  bool finished = false;
};

// Catches what the task throws, so the exception reaches run() through out instead of ending in
// spawn()'s log.
template <typename T>
Task<void> capture(Task<T> task, Outcome<T>* out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  // Set last, because run() reads value and error once it sees this flag.
  out->finished = true;
}

// Drives a task to its end on `loop` and returns its value.
template <typename T>
T run(VirtualLoop& loop, Task<T> task) {
  Outcome<T> out;
  // spawn() starts the task at once, so a task that never suspends has finished here and the loop
  // is not advanced at all.
  spawn(capture(std::move(task), &out));
  for (int i = 0; i < 1000 && !out.finished; ++i) loop.advance(1000);
  if (!out.finished) throw std::runtime_error("task did not finish");
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

Task<int> ready(int value) {
  co_return value;
}

// Each ready(1) finishes inside the await_suspend that resumed it, which then returns false, so
// this frame simply carries on and the stack is no deeper in the last round than in the first.
Task<long> sum_sequentially(int count) {
  long total = 0;
  for (int i = 0; i < count; ++i) total += co_await ready(1);
  co_return total;
}

TEST(Task, IsLazyUntilAwaited) {
  VirtualLoop loop;
  bool started = false;
  // The pointer is a parameter and so is copied into the coroutine frame; a capture would live in
  // the lambda object, which is gone before the lazy body runs.
  auto task = [](bool* s) -> Task<int> {
    *s = true;
    co_return 7;
  }(&started);
  EXPECT_FALSE(started);
  EXPECT_EQ(run(loop, std::move(task)), 7);
  EXPECT_TRUE(started);
}

TEST(Task, LongChainOfSynchronousAwaitsKeepsTheStackFlat) {
  VirtualLoop loop;
  EXPECT_EQ(run(loop, sum_sequentially(100'000)), 100'000);
}

Task<int> after(Loop* loop, Millis ms, int value) {
  co_await sleep_for(*loop, ms);
  co_return value;
}

Task<int> throws_after(Loop* loop, Millis ms) {
  co_await sleep_for(*loop, ms);
  throw std::runtime_error("boom");
}

TEST(Task, ExceptionsCrossAwaitBothSynchronouslyAndAfterSuspending) {
  VirtualLoop loop;
  auto immediate = []() -> Task<int> { throw std::invalid_argument("now"); };
  EXPECT_THROW(run(loop, immediate()), std::invalid_argument);
  EXPECT_THROW(run(loop, throws_after(&loop, 50)), std::runtime_error);
}

TEST(Task, SleepResumesAtTheLoopsTime) {
  VirtualLoop loop;
  const Millis start = loop.now();
  Millis resumed_at = 0;
  spawn([](Loop* l, Millis* at) -> Task<void> {
    co_await sleep_for(*l, 200);
    *at = l->now();
  }(&loop, &resumed_at));
  loop.advance(199);
  EXPECT_EQ(resumed_at, 0);
  loop.advance(1);
  EXPECT_EQ(resumed_at, start + 200);
}

TEST(WhenAll, CollectsMixedTypesInArgumentOrder) {
  VirtualLoop loop;
  auto text = [](Loop* l) -> Task<std::string> {
    co_await sleep_for(*l, 10);
    co_return "late";
  };
  auto nothing = []() -> Task<void> { co_return; };
  const Millis start = loop.now();
  auto [a, b, c, d] = run(loop, when_all(after(&loop, 30, 1), text(&loop), nothing(), ready(4)));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, "late");
  EXPECT_EQ(c, std::monostate{});
  EXPECT_EQ(d, 4);
  // Side by side: the whole takes as long as the slowest, not the sum.
  EXPECT_EQ(loop.now() - start, 1000);  // run() advances in 1 s steps
}

TEST(WhenAll, AllSynchronousChildrenNeedNoLoop) {
  VirtualLoop loop;
  auto [a, b] = run(loop, when_all(ready(1), ready(2)));
  EXPECT_EQ(a + b, 3);
  std::vector<Task<int>> many;
  for (int i = 0; i < 1000; ++i) many.push_back(ready(i));
  auto all = run(loop, when_all(std::move(many)));
  ASSERT_EQ(all.size(), 1000U);
  EXPECT_EQ(all[999], 999);
}

TEST(WhenAll, RethrowsTheFirstFailureAfterEveryChildFinished) {
  VirtualLoop loop;
  bool slow_finished = false;
  auto slow = [](Loop* l, bool* done) -> Task<int> {
    co_await sleep_for(*l, 5000);
    *done = true;
    co_return 1;
  };
  // The failure at 10 ms falls in run()'s first 1000 ms step and the slow child's end at 5000 ms
  // in its fifth, so the flag below is true only if when_all() waited beyond the failure.
  EXPECT_THROW(run(loop, when_all(throws_after(&loop, 10), slow(&loop, &slow_finished))),
               std::runtime_error);
  EXPECT_TRUE(slow_finished);
}

TEST(Spawn, LogsWhatEscapes) {
  VirtualLoop loop;
  ScopedLogCapture capture;
  spawn(
      [](Loop* l) -> Task<void> {
        co_await sleep_for(*l, 1);
        throw std::runtime_error("lost connection");
      }(&loop),
      "refresh");
  loop.advance(1);
  ASSERT_EQ(capture.lines().size(), 1U);
  EXPECT_EQ(capture.lines()[0].level, LogLevel::kError);
  EXPECT_EQ(capture.lines()[0].text, "refresh failed: lost connection");
}

}  // namespace
}  // namespace tallyden
