// Test-only control channel, compiled only with TALLYDEN_TEST_HOOKS (never in
// a release). When TALLYDEN_TEST_CONTROL names a folder holding a FIFO `in`,
// each line "<tag> <command> [argument]" read from it is answered with one
// line "<tag> <answer>" appended to `out`:
//
//   tray            XEmbed icon rectangle "x y w h" (physical) and "embedded"/"loose"
//   tray-kind       "xembed", "sni BUS_NAME" (a StatusNotifier host shows it) or "none"
//   menu            the menu: "open|Open Tallyden|;-;quit|Quit Tallyden|Ctrl+Q"
//   tooltip         the tray icon's tooltip text
//   menu-shown      "1" while the menu is open
//   window          "visible|hidden x y w h" of the panel's frame, and its title
//   page            "1" once the page has loaded
//   content         "page", or "notice X Y W H" with the root rectangle of the
//                   "Try again" button (physical) while the window's own notice
//                   stands in for a page whose process kept dying
//   eval BODY       runs BODY as an async function in the page; its JSON result
//   idle SECONDS    from now on the system reports SECONDS (0..86400) without
//                   input, whatever the pointer and keys do; "idle off" ends
//                   that. Answers "ok".
#pragma once

#include "platform/linux/linux_platform.h"

namespace tallyden::app {

// Starts the channel when the variable is set; otherwise does nothing.
void start_test_control(platform::LinuxPlatform& platform);

}  // namespace tallyden::app
