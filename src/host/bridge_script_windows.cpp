// The bridge's global on Windows: no endpoints; the page's messages go
// through chrome.webview.postMessage and the host's arrive as the web view's
// message events (PostWebMessageAsJson), which the page's bridge listens to.
#include "host/bridge.h"

namespace tallyden::host {

std::string PageBridge::init_script() {
  // A fixed, non-writable global.
  return "(() => { if (window.__TALLYDEN__) return;"
         " Object.defineProperty(window, '__TALLYDEN__', {value: {platform: 'windows'},"
         " writable: false, configurable: false, enumerable: false}); })();";
}

}  // namespace tallyden::host
