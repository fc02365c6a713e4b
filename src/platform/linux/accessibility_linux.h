// Whether the page's web process joins the desktop's accessibility bus.
//
// WebKit's web process keeps an accessibility tree of the page and tells the
// bus of every change, whether or not anything listens: a live figure's text
// changing once a second then costs that process a millisecond or two each
// time, several times the change itself. So the page joins the bus only when
// the desktop says assistive technology is on (org.a11y.Status: IsEnabled or
// ScreenReaderEnabled), as toolkits decide whether to load their own bridge;
// a desktop whose accessibility bus is not even running has none on. WebKit
// reads the choice once, when it starts the first web process: assistive
// technology turned on later reaches the page at the program's next start.
//
//   if (!page_needs_accessibility(bus)) g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", FALSE);
#pragma once

#include <gio/gio.h>

#include <optional>

namespace tallyden::platform {

// What the desktop's accessibility bus answered.
struct AccessibilityStatus {
  // Nobody owns org.a11y.Bus: nothing is running that could read the page.
  bool bus_running = true;
  bool enabled = false;
  bool screen_reader = false;
};

// Asks the bus launcher on `session` (without starting it): nothing when the
// question could not be answered (no bus, a time-out, a malformed answer).
[[nodiscard]] std::optional<AccessibilityStatus> accessibility_status(GDBusConnection* session);

// Whether the page must be readable by assistive technology. An unanswered
// question keeps it readable: losing a user's screen reader costs more than
// the CPU saved.
[[nodiscard]] bool page_needs_accessibility(const std::optional<AccessibilityStatus>& status);

}  // namespace tallyden::platform
