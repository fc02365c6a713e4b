// Idle detection while a timer runs: the host is asked every 10 s how long the
// user has been away, and a reading at or above the threshold records an idle
// period in the IdleStore, which makes the panel show the idle prompt. The
// three answers to the prompt act on the timer and live in the controller.
//
// The polling loop restarts (with a poll at once) whenever "enabled" or the
// threshold changes. A poll under way when its loop stops still completes and
// may record an idle period.
//
//   IdlePolling idle(loop, idleStore, &host);
//   idle.setEnabled(controllerIsRunning);
#pragma once

#include <memory>

#include "runtime/change_signal.h"
#include "runtime/loop.h"
#include "runtime/task.h"
#include "tracker/desktop_host.h"
#include "tracker/preference_stores.h"

namespace tallyden {

inline constexpr Millis IDLE_POLL_INTERVAL_MS = 10'000;

class IdlePolling {
 public:
  // `host` may be null: no host, never any idle period. `loop`, `store` and
  // `host` must outlive this object; polls still under way when it goes away
  // drop their answer.
  IdlePolling(Loop& loop, IdleStore& store, DesktopHost* host);
  ~IdlePolling();
  IdlePolling(const IdlePolling&) = delete;
  IdlePolling& operator=(const IdlePolling&) = delete;

  void setEnabled(bool enabled);
  [[nodiscard]] bool enabled() const { return enabled_; }
  // True while a polling loop runs.
  [[nodiscard]] bool polling() const { return timer_.armed(); }

 private:
  struct Shared {
    IdleStore* store = nullptr;
    DesktopHost* host = nullptr;
  };
  void restart();
  void pollNow();
  static Task<void> poll(std::shared_ptr<Shared> shared);

  Loop& loop_;
  IdleStore& store_;
  std::shared_ptr<Shared> shared_;
  bool enabled_ = false;
  int threshold_;
  Timer timer_;
  Subscription thresholdChanges_;
};

}  // namespace tallyden
