// Keeps the login item in line with the `launchAtLogin` preference. Runs once
// when the main view is first shown and again after every change of the
// preference, with the value current at that moment as the wish:
//
//   1. a translocated copy removes any item, warns when the wish is on, stops;
//   2. otherwise, when a newer run has not started meanwhile: with the wish on,
//      an existing item is removed and the item written anew (so it names the
//      executable that runs now); with it off, an existing item is removed.
//
// Each call to the login item is a separate step on the loop, as calls through
// the host's command router are, so two quick toggles overlap; only the newest
// run passes the newer-run check. Failures log "autostart sync failed:".
//
//   LaunchAtLoginSync sync(loop, preferences, login_item, [&] { return is_translocated(); });
//   sync.start();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "config/login_item.h"
#include "runtime/loop.h"
#include "runtime/task.h"
#include "tracker/preference_stores.h"

namespace tallyden {

class LaunchAtLoginSync {
 public:
  // `preferences` and `item` must outlive this object.
  LaunchAtLoginSync(Loop& loop, const PreferencesStore& preferences, LoginItem& item,
                    std::function<bool()> is_translocated);
  ~LaunchAtLoginSync();
  LaunchAtLoginSync(const LaunchAtLoginSync&) = delete;
  LaunchAtLoginSync& operator=(const LaunchAtLoginSync&) = delete;

  // Runs now and after every change of launchAtLogin. Later calls do nothing.
  void start();
  // The main view went away: runs under way stop at their next check.
  void stop();

 private:
  struct State {
    Loop* loop;
    LoginItem* item;
    std::function<bool()> is_translocated;
    std::uint64_t generation = 0;
    bool stopped = false;
  };
  static Task<void> run(std::shared_ptr<State> state, std::uint64_t generation, bool wanted);
  void launch(bool wanted);

  const PreferencesStore* preferences_;
  std::shared_ptr<State> state_;
  Subscription subscription_;
  bool started_ = false;
  bool last_wanted_ = false;
};

}  // namespace tallyden
