// when_all: runs several tasks side by side and resumes the awaiter once all
// of them have finished. Results come back in argument order, with
// std::monostate standing for void. If any task throws, the first exception in
// argument order is rethrown after all have finished (none is abandoned
// half-way, so no task outlives what it uses).
//
//   auto [projects, clients] = co_await when_all(listProjects(), listClients());
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/task.h"

namespace tallyden {

template <typename T>
using NonVoid = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Shared by the awaiter and its children: the last of them to finish
// continues the awaiter (the awaiter counts as one).
struct WhenAllLatch {
  explicit WhenAllLatch(std::size_t children) : remaining(children + 1) {}
  std::atomic<std::size_t> remaining;
  std::coroutine_handle<> awaiter;

  // True when the caller was the last one.
  bool arrive() { return remaining.fetch_sub(1, std::memory_order_acq_rel) == 1; }
};

// A child runner that owns itself, like spawn's, and reports to the latch.
struct WhenAllRunner {
  struct promise_type {
    WhenAllRunner get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

template <typename T>
struct WhenAllSlot {
  std::optional<NonVoid<T>> value;
  std::exception_ptr error;
};

template <typename T>
WhenAllRunner run_when_all_child(Task<T> task, WhenAllSlot<T>* slot, WhenAllLatch* latch) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      slot->value.emplace();
    } else {
      slot->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    slot->error = std::current_exception();
  }
  if (latch->arrive()) latch->awaiter.resume();
}

struct WhenAllAwaiter {
  WhenAllLatch* latch;
  std::function<void()> start_children;

  [[nodiscard]] bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiter) const {
    latch->awaiter = awaiter;
    start_children();
    return !latch->arrive();  // false: every child already finished
  }
  void await_resume() const noexcept {}
};

}  // namespace detail

namespace detail {

// The steps of when_all live outside the coroutine, so that its body holds no
// lambdas over references.
template <typename... Ts, std::size_t... I>
void start_children(std::tuple<Task<Ts>...>& tasks, std::tuple<WhenAllSlot<Ts>...>& slots,
                    WhenAllLatch* latch, std::index_sequence<I...> /*unused*/) {
  (run_when_all_child(std::move(std::get<I>(tasks)), &std::get<I>(slots), latch), ...);
}

template <typename... Ts, std::size_t... I>
std::tuple<NonVoid<Ts>...> collect(std::tuple<WhenAllSlot<Ts>...>& slots,
                                   std::index_sequence<I...> /*unused*/) {
  std::exception_ptr first;
  ((first = first ? first : std::get<I>(slots).error), ...);
  if (first) std::rethrow_exception(first);
  return std::tuple<NonVoid<Ts>...>(std::move(*std::get<I>(slots).value)...);
}

}  // namespace detail

template <typename... Ts>
Task<std::tuple<NonVoid<Ts>...>> when_all(Task<Ts>... tasks) {
  auto latch = std::make_unique<detail::WhenAllLatch>(sizeof...(Ts));
  auto slots = std::make_unique<std::tuple<detail::WhenAllSlot<Ts>...>>();
  auto owned = std::make_unique<std::tuple<Task<Ts>...>>(std::move(tasks)...);
  // A named awaiter: GCC 12 mishandles non-trivial temporaries in co_await.
  detail::WhenAllAwaiter awaiter{latch.get(), [o = owned.get(), s = slots.get(), l = latch.get()] {
                                   detail::start_children(*o, *s, l,
                                                          std::index_sequence_for<Ts...>{});
                                 }};
  co_await awaiter;
  co_return detail::collect(*slots, std::index_sequence_for<Ts...>{});
}

template <typename T>
Task<std::vector<NonVoid<T>>> when_all(std::vector<Task<T>> tasks) {
  auto latch = std::make_unique<detail::WhenAllLatch>(tasks.size());
  std::vector<detail::WhenAllSlot<T>> slots(tasks.size());
  auto start = [&latch, &slots, &tasks] {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      detail::run_when_all_child(std::move(tasks[i]), &slots[i], latch.get());
    }
  };
  detail::WhenAllAwaiter awaiter{latch.get(), std::move(start)};
  co_await awaiter;
  std::vector<NonVoid<T>> results;
  results.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot.error) std::rethrow_exception(slot.error);
  }
  for (auto& slot : slots) results.push_back(std::move(*slot.value));
  co_return results;
}

}  // namespace tallyden
