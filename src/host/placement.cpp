/*
 * Puts the panel in a corner of a monitor's work area and shows or hides it. show_panel_at turns
 * the caller's doubles into a screen point, looks up the monitor there, and feeds that monitor's
 * work area and the panel's outer size to corner_position. The move is requested before show and
 * focus, so the panel does not first appear at its old place. Nothing is remembered between calls:
 * window, monitors and size are asked for each time.
 */
#include "host/placement.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/identity.h"

namespace tallyden::host {

std::int32_t to_screen_coordinate(double value) {
  // NaN would fail both range tests below and reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  // The limits are tested before the cast, because converting an out-of-range double to an integer
  // is undefined. Infinities end here too.
  if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(truncated);
}

const platform::Monitor* monitor_containing(std::span<const platform::Monitor> monitors,
                                            platform::Point point) {
  for (const platform::Monitor& m : monitors) {
    // 64-bit sums: a monitor at the far edge of the 32-bit range must not wrap.
    const std::int64_t left = m.bounds.position.x;
    const std::int64_t top = m.bounds.position.y;
    if (left <= point.x && point.x < left + m.bounds.size.width && top <= point.y &&
        point.y < top + m.bounds.size.height) {
      return &m;
    }
  }
  return nullptr;
}

namespace {

// The window's offset from the start of the area along one axis: 1920 - 660 - 8 = 1252. A window
// that leaves no room for the margin gets 0 and sits at the left or top edge.
std::int64_t corner_offset(std::uint32_t area, std::uint32_t window) {
  std::int64_t d = area < window ? 0 : static_cast<std::int64_t>(area) - window;
  d -= kCornerMargin;
  return d <= 0 ? 0 : d;
}

// Only the upper limit needs a test: the offset is never negative, so the sum cannot fall below
// the 32-bit position it started from.
std::int32_t clamp32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

platform::Point corner_position(const platform::Rect& work_area, platform::Size outer) {
  return {clamp32(work_area.position.x + corner_offset(work_area.size.width, outer.width)),
          clamp32(work_area.position.y + corner_offset(work_area.size.height, outer.height))};
}

void show_panel_at(platform::WindowService& windows, double x, double y) {
  platform::Window* panel = windows.find(std::string(config::kPanelLabel));
  if (panel == nullptr) return;
  // A failed query becomes an empty list, which leads to the primary monitor below.
  const std::vector<platform::Monitor> monitors =
      windows.monitors().value_or(std::vector<platform::Monitor>{});
  const platform::Point point{to_screen_coordinate(x), to_screen_coordinate(y)};

  std::optional<platform::Monitor> monitor;
  if (const platform::Monitor* hit = monitor_containing(monitors, point)) {
    monitor = *hit;
  } else {
    monitor = windows.primary_monitor();
  }
  const std::optional<platform::Size> size = panel->outer_size();
  if (monitor && size) {
    (void)panel->move_outer(corner_position(monitor->work_area, *size));
  }
  (void)panel->show();
  (void)panel->focus();
}

void hide_panel(platform::WindowService& windows) {
  if (platform::Window* panel = windows.find(std::string(config::kPanelLabel))) {
    (void)panel->hide();
  }
}

}  // namespace tallyden::host
