// Task<T>: a lazy, move-only coroutine result. Nothing runs until the task is
// awaited (or handed to spawn); exceptions travel to the awaiter.
//
//   Task<int> answer() { co_return 42; }
//   Task<void> caller() { int v = co_await answer(); ... }
//   spawn(caller(), "refresh");   // detached; an escaped exception is logged
//
// A child that finishes without suspending hands control straight back to its
// awaiter instead of resuming it from inside its own frame, so long chains of
// synchronously completing awaits never grow the stack, with or without
// optimisation. A child that suspended resumes its awaiter by symmetric
// transfer when it finishes.
//
// Rules: coroutines take no reference parameters and are never capturing
// lambdas (the referenced objects may be gone when the body runs).
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tallyden {

template <typename T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  // Set by whichever of the child's final suspend and the awaiter's hand-over
  // comes second; that side continues the awaiter.
  std::atomic<bool> handoff{false};

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      TaskPromiseBase& promise = self.promise();
      if (promise.handoff.exchange(true, std::memory_order_acq_rel)) {
        return promise.continuation;  // the awaiter is suspended: continue it
      }
      return std::noop_coroutine();  // finished inside the awaiter's hand-over
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;

  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& value) {
    result.template emplace<1>(std::forward<U>(value));
  }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }

  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  std::exception_ptr error;

  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }

  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  [[nodiscard]] bool valid() const { return static_cast<bool>(handle_); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> child;

      [[nodiscard]] bool await_ready() const noexcept { return !child || child.done(); }
      bool await_suspend(std::coroutine_handle<> awaiter) noexcept {
        child.promise().continuation = awaiter;
        child.resume();
        // true: the child is still running and will resume us when it finishes.
        // false: it already finished; go on without suspending.
        return !child.promise().handoff.exchange(true, std::memory_order_acq_rel);
      }
      T await_resume() {
        if (!child) throw std::logic_error("awaited an empty Task");
        return child.promise().take();
      }
    };
    return Awaiter{handle_};
  }

 private:
  void destroy() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

}  // namespace detail

// Starts `task` at once and lets it run to its end on its own. What escapes it
// is logged with `what` as the line's label, never lost silently.
void spawn(Task<void> task, std::string what = "detached task");

}  // namespace tallyden
