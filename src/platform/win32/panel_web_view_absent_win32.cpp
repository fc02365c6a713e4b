// A build made without the WebView2 SDK: the panel stays empty (the tray,
// the tracker and the updater work), and the log says why.
#include "platform/win32/panel_web_view.h"
#include "runtime/log.h"

namespace tallyden::platform {

std::optional<std::string> web_view_missing() {
  return std::nullopt;
}

bool web_view_skipped_for_tests() {
  return false;
}

bool attach_panel_web_view(Win32Window& /*window*/, Loop& /*loop*/, std::string& /*error*/) {
  log::warn("webview: this build has no web view (the WebView2 SDK was not restored for it)");
  return true;
}

}  // namespace tallyden::platform
