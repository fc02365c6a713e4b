// What a window does when its web view's page process dies: the page keeps
// no state of its own, so a fresh load restores it. The reload waits a pause
// that doubles with each crash in a row (kFirstDelay up to kMaxDelay), and
// after kMaxReloads reloads in a row the window gives up and shows its own
// error with a way to try again, so a page whose process dies at every load is
// not reloaded forever. A page that stayed up kStableAfter after it loaded
// starts the count again; so does trying again.
//
//   PageRecovery recovery(loop, {.reload = [&] { reload_page(); },
//                                .give_up = [&] { show_error_with_try_again(); }});
//   // page finished loading:   recovery.loaded();
//   // page process ended:      recovery.crashed();
//   // the user's "Try again":  recovery.try_again();
#pragma once

#include <functional>
#include <optional>

#include "runtime/loop.h"

namespace tallyden {

class PageRecovery {
 public:
  static constexpr int kMaxReloads = 3;
  static constexpr Millis kStableAfter = 60'000;
  static constexpr Millis kFirstDelay = 500;
  static constexpr Millis kMaxDelay = 4'000;

  struct Actions {
    std::function<void()> reload;   // load the page again
    std::function<void()> give_up;  // show the error and a way to try again
  };

  PageRecovery(Loop& loop, Actions actions);

  // The page finished loading.
  void loaded();
  // The page's process ended (crashed, was killed, ran out of memory).
  void crashed();
  // After giving up: reload now, with the count started again.
  void try_again();
  // The page was let go on purpose: no reload waits, and the next page starts
  // with a fresh count.
  void reset();

  [[nodiscard]] bool given_up() const { return given_up_; }
  // Reloads since the page last stayed up (or since trying again).
  [[nodiscard]] int reloads_in_row() const { return reloads_in_row_; }
  // True while a reload waits for its pause to end.
  [[nodiscard]] bool reload_pending() const { return pending_.armed(); }

 private:
  Loop* loop_;
  Actions actions_;
  int reloads_in_row_ = 0;
  bool given_up_ = false;
  std::optional<Millis> loaded_at_;
  Timer pending_;
};

}  // namespace tallyden
