#include "host/page_release.h"

#include <utility>

namespace tallyden::host {

PageRelease::PageRelease(Loop& loop, Millis delay, std::function<void()> release)
    : loop_(loop), delay_(delay), release_(std::move(release)) {
}

void PageRelease::on_visibility(bool visible) {
  if (visible) released_ = false;
  visible_ = visible;
  update();
}

void PageRelease::on_page_input(bool held) {
  input_held_ = held;
  update();
}

void PageRelease::update() {
  // The delay counts from the moment the page became releasable: hidden and
  // holding nothing the user typed.
  const bool releasable = !visible_ && !input_held_ && !released_;
  if (!releasable) {
    timer_.cancel();
    return;
  }
  if (timer_.armed()) return;
  timer_ = Timer(loop_, delay_, [this] {
    timer_.cancel();
    released_ = true;
    // A new page starts with empty fields.
    input_held_ = false;
    release_();
  });
}

}  // namespace tallyden::host
