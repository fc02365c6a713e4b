// The panel's web view on Windows, as start-up sees it: whether the system
// can draw it at all, and attaching it to the panel window. Built over
// WebView2 (webview2_loader_win32.cpp) when the SDK was there at build time,
// otherwise a build whose panel stays empty (panel_web_view_absent_win32.cpp).
//
//   if (auto missing = platform::web_view_missing()) return fatal(*missing);
//   ... platform->create_window(...);
//   platform::attach_panel_web_view(*platform->win32_window("panel"), loop, error);
#pragma once

#include <optional>
#include <string>

#include "platform/win32/window_win32.h"
#include "runtime/loop.h"

namespace tallyden::platform {

// What the user must be told when this machine cannot show the panel's page
// (no WebView2 runtime, or its loader missing beside the program); empty
// when it can, or when a test build was asked to run without a web view.
[[nodiscard]] std::optional<std::string> web_view_missing();

// Gives `window` its web view; it finishes loading later, on the UI thread.
// False, with `error`, when it cannot even start.
bool attach_panel_web_view(Win32Window& window, Loop& loop, std::string& error);

// Test builds only: TALLYDEN_TEST_WITHOUT_WEBVIEW=1 runs the program with an
// empty panel, for tests of everything else under Wine (no runtime there).
[[nodiscard]] bool web_view_skipped_for_tests();

}  // namespace tallyden::platform
