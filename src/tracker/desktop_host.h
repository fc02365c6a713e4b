// What the tracker controller needs from the native host: the user's idle
// time, the tray icon's tooltip and opening a page in the user's browser. The
// host implements it over its commands (get_idle_time, plugin:tray|get_by_id,
// plugin:tray|set_tooltip, plugin:tray|set_visible, open_url); tests script it.
//
// Every operation reports failure by throwing (std::exception with the error
// text); the callers decide what a failure means.
//
//   std::optional<TrayHandle> tray = co_await host.trayGetById("control-tray-v2");
//   co_await host.traySetTooltip(*tray, "Acme — 0:59");
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/task.h"

namespace tallyden {

// A resource id of one of the host's tray icons.
using TrayHandle = std::int64_t;

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;

  // get_idle_time: seconds since the user's last keyboard or mouse input.
  virtual Task<double> getIdleTime() = 0;
  // plugin:tray|get_by_id: the tray icon with `id`, or none.
  virtual Task<std::optional<TrayHandle>> trayGetById(std::string id) = 0;
  // plugin:tray|set_tooltip.
  virtual Task<void> traySetTooltip(TrayHandle rid, std::string tooltip) = 0;
  // plugin:tray|set_visible.
  virtual Task<void> traySetVisible(TrayHandle rid, bool visible) = 0;
  // open_url: opens `url` in the user's browser.
  virtual Task<void> openUrl(std::string url) = 0;
  // Whether getIdleTime can ever tell an absence on this desktop (a Wayland
  // compositor may not say); the settings card tells the user when not.
  [[nodiscard]] virtual bool idleDetectionAvailable() const { return true; }
};

}  // namespace tallyden
