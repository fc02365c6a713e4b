#include "runtime/task.h"

#include "runtime/log.h"

namespace tallyden {
namespace {

// A coroutine that owns itself: it starts at once and frees its frame when it
// ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

void log_escape(const std::string& what) {
  try {
    throw;
  } catch (const std::exception& e) {
    log::error(what, "failed:", e.what());
  } catch (...) {
    log::error(what, "failed: unknown exception");
  }
}

Detached run_detached(Task<void> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (...) {
    log_escape(what);
  }
}

}  // namespace

void spawn(Task<void> task, std::string what) {
  run_detached(std::move(task), std::move(what));
}

}  // namespace tallyden
