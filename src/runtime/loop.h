// The event loop that all of the front-end core runs on.
//
// `Loop` is the one interface; `GlibLoop` runs it on the GLib main context for
// the program and `VirtualLoop` runs it on virtual time for tests, where time
// moves only when the test says so.
//
//   Timer tick(loop, 1000, [&] { refresh(); }, Timer::kRepeat);
//   loop.post([&] { resume_on_loop(); });   // from any thread
#pragma once

#include <cstdint>
#include <functional>

namespace tallyden {

// Milliseconds since the Unix epoch (wall clock), or a span of milliseconds.
using Millis = std::int64_t;

class Loop {
 public:
  using TimerId = std::uint64_t;

  virtual ~Loop() = default;

  // The wall clock, in milliseconds since the epoch.
  [[nodiscard]] virtual Millis now() const = 0;

  // Runs `fn` on the loop's thread at its next turn. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` after `delay` milliseconds (negative counts as 0), and then every
  // `delay` milliseconds while `repeating`. Loop thread only.
  [[nodiscard]] virtual TimerId add_timer(Millis delay, std::function<void()> fn,
                                          bool repeating) = 0;

  // Stops a timer; unknown or finished ids are ignored. Safe from inside the
  // timer's own callback. Loop thread only.
  virtual void cancel_timer(TimerId id) = 0;
};

// A timer that is cancelled when this object goes away or is reassigned.
class Timer {
 public:
  enum Kind { kOnce, kRepeat };

  Timer() = default;
  Timer(Loop& loop, Millis delay, std::function<void()> fn, Kind kind = kOnce)
      : loop_(&loop), id_(loop.add_timer(delay, std::move(fn), kind == kRepeat)) {}
  ~Timer() { cancel(); }

  Timer(Timer&& other) noexcept : loop_(other.loop_), id_(other.id_) { other.id_ = 0; }
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      loop_ = other.loop_;
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel() {
    if (id_ != 0 && loop_ != nullptr) loop_->cancel_timer(id_);
    id_ = 0;
  }
  // True from creation until cancel(); a fired one-shot timer still counts.
  [[nodiscard]] bool armed() const { return id_ != 0; }

 private:
  Loop* loop_ = nullptr;
  Loop::TimerId id_ = 0;
};

}  // namespace tallyden
