// A one-shot event for coroutines on one Loop: wait() suspends until set(),
// then every waiter resumes on the loop's next turn.
//
//   AsyncEvent ready(loop);
//   co_await ready.wait();   // elsewhere: ready.set();
#pragma once

#include <algorithm>
#include <coroutine>
#include <vector>

#include "runtime/loop.h"

namespace tallyden {

class AsyncEvent {
 public:
  explicit AsyncEvent(Loop& loop) : loop_(&loop) {}
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  [[nodiscard]] bool isSet() const { return set_; }

  void set() {
    if (set_) return;
    set_ = true;
    std::vector<Awaiter*> waiting;
    waiting.swap(waiters_);
    for (Awaiter* waiter : waiting) {
      waiter->event = nullptr;
      loop_->post([handle = waiter->handle] { handle.resume(); });
    }
  }

  class [[nodiscard]] Awaiter {
   public:
    explicit Awaiter(AsyncEvent* owner) : event(owner) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    // A waiting coroutine that is destroyed leaves the queue.
    ~Awaiter() {
      if (event != nullptr) std::erase(event->waiters_, this);
    }
    [[nodiscard]] bool await_ready() const noexcept { return event == nullptr || event->set_; }
    void await_suspend(std::coroutine_handle<> awaiting) {
      handle = awaiting;
      event->waiters_.push_back(this);
    }
    void await_resume() const noexcept {}

   private:
    friend class AsyncEvent;
    AsyncEvent* event;
    std::coroutine_handle<> handle;
  };

  Awaiter wait() { return Awaiter(this); }

 private:
  Loop* loop_;
  bool set_ = false;
  std::vector<Awaiter*> waiters_;
};

}  // namespace tallyden
