// The bridge's global on Linux: the page POSTs its messages to `endpoint` on
// its own origin and waits for the host's at `events` (see window_linux.cpp).
#include "config/identity.h"
#include "host/bridge.h"

namespace tallyden::host {

std::string PageBridge::init_script() {
  // A fixed, non-writable global.
  const std::string origin(config::kPageOrigin);
  return "(() => { if (window.__TALLYDEN__) return;"
         " Object.defineProperty(window, '__TALLYDEN__', {value: {platform: 'linux', endpoint: '" +
         origin + std::string(config::kMessagePath) + "', events: '" + origin +
         std::string(config::kEventsPath) +
         "'}, writable: false, configurable: false, enumerable: false}); })();";
}

}  // namespace tallyden::host
