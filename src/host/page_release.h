// When to let the panel's page go. The page holds no state of its own (the
// core owns it all), so while the panel stays hidden its web view and the
// processes that draw it are only memory held for nothing: after `delay` of
// being hidden the page is released, and the next show makes it again. A page
// that holds the user's unsaved input (an open editor, typed text) is kept.
//
//   PageRelease release(loop, kPageReleaseDelay, [&] { view.release_page(); });
//   release.on_visibility(false);   // hidden: armed
//   release.on_page_input(true);    // typed text: kept for as long as it holds it
#pragma once

#include <functional>

#include "runtime/loop.h"

namespace tallyden::host {

// How long the panel stays hidden before its page goes. Making the page again
// costs about a third of a second on a show; a user who glances at the panel,
// closes it and opens it again within a minute keeps the instant show.
inline constexpr Millis kPageReleaseDelay = 60'000;

class PageRelease {
 public:
  PageRelease(Loop& loop, Millis delay, std::function<void()> release);

  void on_visibility(bool visible);
  // The page says whether it holds input the user has not saved.
  void on_page_input(bool held);
  // True from the release until the next show.
  [[nodiscard]] bool released() const { return released_; }

 private:
  void update();

  Loop& loop_;
  Millis delay_;
  std::function<void()> release_;
  Timer timer_;
  bool visible_ = false;
  bool input_held_ = false;
  bool released_ = false;
};

}  // namespace tallyden::host
