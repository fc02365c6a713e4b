// A Loop on virtual time for tests: nothing happens until the test runs posted
// work or advances the clock, and due timers then fire in the order of their
// due time (ties in the order they were added).
//
//   VirtualLoop loop(/*start=*/1'700'000'000'000);
//   Timer t(loop, 500, [&] { fired = true; });
//   loop.advance(499);  // not yet
//   loop.advance(1);    // fires, with loop.now() == start + 500
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/loop.h"

namespace tallyden {

class VirtualLoop final : public Loop {
 public:
  // 2026-03-04 12:00:00 UTC: a Wednesday, so weeks and days are unremarkable.
  static constexpr Millis kDefaultStart = 1'772'625'600'000;

  explicit VirtualLoop(Millis start = kDefaultStart) : now_(start) {}

  [[nodiscard]] Millis now() const override { return now_; }
  void post(std::function<void()> fn) override;
  [[nodiscard]] TimerId add_timer(Millis delay, std::function<void()> fn, bool repeating) override;
  void cancel_timer(TimerId id) override;

  // Runs posted work (and work that it posts) until none is left. Timers do
  // not fire. Returns how many functions ran.
  std::size_t run_pending();
  // Moves time forward by `ms`, running posted work and firing every timer
  // that falls due on the way, each at its own due time.
  void advance(Millis ms);
  // advance() up to the absolute time `when` (no-op when in the past).
  void advance_to(Millis when);
  // Jumps the wall clock without firing anything (a clock change).
  void set_now(Millis when) { now_ = when; }
  // How many timers are waiting.
  [[nodiscard]] std::size_t timer_count() const { return timers_.size(); }
  // Due time of the earliest timer, if any.
  [[nodiscard]] std::optional<Millis> next_due() const;

 private:
  struct TimerEntry {
    std::function<void()> fn;
    Millis interval;
    bool repeating;
  };
  // Keyed by (due time, sequence) so that equal due times keep their order.
  using Key = std::pair<Millis, TimerId>;

  Millis now_;
  TimerId next_id_ = 1;
  std::map<Key, TimerEntry> timers_;
  std::map<TimerId, Key> keys_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace tallyden
