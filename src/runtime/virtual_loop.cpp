/*
 * Simulates an event loop whose clock moves only when the caller or a due timer moves it. A
 * waiting timer is held in two maps that must change together: timers_, ordered by due time and
 * id, and keys_, which finds that key from the id. Posts wait in their own queue, the only part
 * under the mutex, and advance_to drains it before the first timer, after each timer and at the
 * end.
 */
#include "runtime/virtual_loop.h"

#include <algorithm>

namespace tallyden {

void VirtualLoop::post(std::function<void()> fn) {
  const std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(fn));
}

Loop::TimerId VirtualLoop::add_timer(Millis delay, std::function<void()> fn, bool repeating) {
  delay = std::max<Millis>(delay, 0);
  const TimerId id = next_id_++;
  const Key key{now_ + delay, id};
  timers_.emplace(key, TimerEntry{std::move(fn), delay, repeating});
  keys_.emplace(id, key);
  return id;
}

void VirtualLoop::cancel_timer(TimerId id) {
  auto it = keys_.find(id);
  if (it == keys_.end()) return;
  timers_.erase(it->second);
  keys_.erase(it);
}

std::optional<Millis> VirtualLoop::next_due() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

std::size_t VirtualLoop::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      const std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Called with the mutex released, so the function may itself call post().
    fn();
    ++ran;
  }
}

void VirtualLoop::advance(Millis ms) {
  advance_to(now_ + std::max<Millis>(ms, 0));
}

void VirtualLoop::advance_to(Millis when) {
  run_pending();
  while (!timers_.empty() && timers_.begin()->first.first <= when) {
    auto node = timers_.extract(timers_.begin());
    const TimerId id = node.key().second;
    TimerEntry& entry = node.mapped();
    // The clock may already be past the due time after set_now, and must not run backwards.
    now_ = std::max(now_, node.key().first);
    // A repeating timer is re-armed before it runs, so that it can cancel itself.
    std::function<void()> fn;
    if (entry.repeating) {
      // A zero interval would spin forever on virtual time; treat it as 1 ms.
      const Key next{now_ + std::max<Millis>(entry.interval, 1), id};
      fn = entry.fn;
      keys_[id] = next;
      timers_.emplace(next, std::move(entry));
    } else {
      keys_.erase(id);
      fn = std::move(entry.fn);
    }
    fn();
    run_pending();
  }
  // Covers the time after the last due timer: a 300 ms repeat added at 0 fires at 300, 600 and 900
  // in advance_to(1000), which then ends at 1000.
  now_ = std::max(now_, when);
  run_pending();
}

}  // namespace tallyden
