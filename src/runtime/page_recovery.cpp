/*
 * Runs as a small state machine on the loop's clock: crashed() arms a single timer, whose callback
 * asks for the reload. Uptime counts only from a loaded() report, and a crash uses that report up,
 * so a page that dies before it loads stays in the same row of crashes.
 */
#include "runtime/page_recovery.h"

#include <algorithm>

namespace tallyden {

PageRecovery::PageRecovery(Loop& loop, Actions actions)
    : loop_(&loop), actions_(std::move(actions)) {
}

void PageRecovery::loaded() {
  loaded_at_ = loop_->now();
}

void PageRecovery::crashed() {
  if (given_up_) return;
  if (loaded_at_ && loop_->now() - *loaded_at_ >= kStableAfter) reloads_in_row_ = 0;
  loaded_at_.reset();
  if (pending_.armed()) return;  // one crash, reported twice: one reload
  if (reloads_in_row_ >= kMaxReloads) {
    given_up_ = true;
    if (actions_.give_up) actions_.give_up();
    return;
  }
  // The shift gives 500, 1000 and 2000 ms for 0, 1 and 2 earlier reloads.
  const Millis delay = std::min(kFirstDelay << reloads_in_row_, kMaxDelay);
  ++reloads_in_row_;
  pending_ = Timer(*loop_, delay, [this] {
    // A fired one-shot timer still counts as armed, so without this the next crash would be taken
    // for a duplicate report.
    pending_ = Timer();
    if (actions_.reload) actions_.reload();
  });
}

void PageRecovery::reset() {
  pending_.cancel();
  given_up_ = false;
  reloads_in_row_ = 0;
  loaded_at_.reset();
}

void PageRecovery::try_again() {
  pending_.cancel();
  given_up_ = false;
  reloads_in_row_ = 0;
  loaded_at_.reset();
  if (actions_.reload) actions_.reload();
}

}  // namespace tallyden
