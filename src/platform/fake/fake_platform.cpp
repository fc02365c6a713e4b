/*
 * Implements the fake so that a test sees both what was asked and what it changed. Window
 * operations go through record(), which notes the call first and then says whether it may take
 * effect; on false they leave the state alone. The visibility handler runs inside show() or
 * hide(), and only on a real change. Windows and views stay owned by the fake and are lent out as
 * plain pointers or references.
 */
#include "platform/fake/fake_platform.h"

namespace tallyden::platform {

std::optional<bool> FakeWindow::is_visible() const {
  if (fail_visible_query_) return std::nullopt;
  return visible_;
}

std::optional<Size> FakeWindow::outer_size() const {
  if (fail_size_query_) return std::nullopt;
  return outer_;
}

bool FakeWindow::record(std::string call) {
  calls_.push_back(std::move(call));
  return !fail_operations_;
}

bool FakeWindow::move_outer(Point position) {
  if (!record("move " + std::to_string(position.x) + "," + std::to_string(position.y))) {
    return false;
  }
  position_ = position;
  return true;
}

bool FakeWindow::show() {
  if (!record("show")) return false;
  // The old value decides whether to notify, and the flag is set before the handler runs, so the
  // handler sees the new state. A second show() is recorded but does not notify.
  const bool was = visible_;
  visible_ = true;
  if (!was && visibility_handler_) visibility_handler_(true);
  return true;
}

bool FakeWindow::hide() {
  if (!record("hide")) return false;
  const bool was = visible_;
  visible_ = false;
  focused_ = false;
  if (was && visibility_handler_) visibility_handler_(false);
  return true;
}

bool FakeWindow::focus() {
  if (!record("focus")) return false;
  // A hidden window gains no focus although the call succeeds, so show() has to come first.
  focused_ = visible_;
  return true;
}

bool FakeWindow::set_size(SizeRequest size) {
  // Logical sizes are scaled and fractions cut off: 660 x 395 at scale 1.5 becomes 990 x 592.
  const double scale = size.unit == SizeRequest::Unit::kLogical ? scale_ : 1.0;
  if (!record("size " + std::to_string(static_cast<int>(size.width * scale)) + "x" +
              std::to_string(static_cast<int>(size.height * scale)))) {
    return false;
  }
  inner_ = {static_cast<std::uint32_t>(size.width * scale),
            static_cast<std::uint32_t>(size.height * scale)};
  return true;
}

bool FakeWindow::set_resizable(bool resizable) {
  if (!record(resizable ? "resizable on" : "resizable off")) return false;
  resizable_ = resizable;
  return true;
}

bool FakeWindow::center() {
  return record("center");
}
bool FakeWindow::toggle_maximize() {
  if (!record("toggle maximize")) return false;
  maximized_ = !maximized_;
  return true;
}
bool FakeWindow::start_dragging() {
  return record("drag");
}
bool FakeWindow::start_resize_dragging(ResizeEdge /*edge*/) {
  return record("resize drag");
}

Window* FakeWindowService::find(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label_ == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> FakeWindowService::all() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

std::unique_ptr<TrayIcon> FakeTrayService::create(TrayIconSpec spec, std::string& error) {
  if (fail_with_) {
    error = *fail_with_;
    return nullptr;
  }
  image_copy_.assign(spec.image.pixels.begin(), spec.image.pixels.end());
  auto icon = std::make_unique<FakeTrayIcon>(spec.id);
  icon->tooltip_ = spec.tooltip;
  icon->title_ = spec.title;
  icon_ = icon.get();
  // Moved last, because the lines above still read spec.
  spec_ = std::move(spec);
  return icon;
}

WebView* FakePlatform::web_view(const std::string& label) {
  // Uses find() because [] would add an empty entry for an unknown label.
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

FakeWindow& FakePlatform::add_window(std::string label, Size outer) {
  // The label is copied as the key before it is moved into the window. A repeated label replaces
  // the view but adds a second window, and find() returns the first.
  views_[label] = std::make_unique<FakeWebView>();
  windows_.windows_.push_back(std::make_unique<FakeWindow>(std::move(label), outer));
  return *windows_.windows_.back();
}

}  // namespace tallyden::platform
