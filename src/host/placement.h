// Where the panel goes and how it is shown or hidden: the bottom-right corner
// of the work area of the monitor under a point, 8 pixels in from the right
// and bottom edges. The point only chooses the monitor.
//
//   show_panel_at(platform.windows(), click.x, click.y);   // move, show, focus
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace tallyden::host {

inline constexpr std::int32_t kCornerMargin = 8;

// Drops the fraction and clamps to the 32-bit range; NaN gives 0.
std::int32_t to_screen_coordinate(double value);

// The first monitor whose bounds contain `point` (left and top edges inside,
// right and bottom outside); null when none does.
const platform::Monitor* monitor_containing(std::span<const platform::Monitor> monitors,
                                            platform::Point point);

// The outer top-left that puts a window of `outer` size in the corner of `work_area`.
platform::Point corner_position(const platform::Rect& work_area, platform::Size outer);

// Moves the panel to the corner of the monitor under (x, y) (or the primary
// one), then shows and focuses it. Failures are ignored, steps still run.
void show_panel_at(platform::WindowService& windows, double x, double y);

// Hides the panel; nothing happens when it is missing or already hidden.
void hide_panel(platform::WindowService& windows);

}  // namespace tallyden::host
