// An awaitable pause on a Loop: `co_await sleep_for(loop, 200);` resumes the
// coroutine on the loop thread after 200 ms of the loop's time (virtual time
// on a VirtualLoop). A negative or zero delay still yields to the loop once.
#pragma once

#include <coroutine>

#include "runtime/loop.h"

namespace tallyden {

class [[nodiscard]] SleepAwaitable {
 public:
  SleepAwaitable(Loop& loop, Millis delay) : loop_(&loop), delay_(delay) {}

  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    timer_ = Timer(*loop_, delay_, [handle] { handle.resume(); });
  }
  void await_resume() noexcept {}

 private:
  Loop* loop_;
  Millis delay_;
  // Lives in the awaiting coroutine's frame: destroying a suspended coroutine
  // cancels its wake-up.
  Timer timer_;
};

inline SleepAwaitable sleep_for(Loop& loop, Millis delay) {
  return {loop, delay};
}

}  // namespace tallyden
