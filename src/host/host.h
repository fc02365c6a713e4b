// The host: wires modules, the close rule, the tray and the page bridge around
// a platform, in start-up order.
//
//   Host host(platform, loop, core, login_item, updater);   // modules, router
//   platform.create_window(config::kPanelWindow, host.page_hooks(), error);
//   if (auto failure = host.start()) fatal(*failure);        // close rule, tray
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/services.h"
#include "host/bridge.h"
#include "host/front_end_core.h"
#include "host/modules.h"
#include "host/router.h"
#include "platform/platform.h"
#include "runtime/loop.h"

namespace tallyden::host {

class Host {
 public:
  // Registers the modules: self-update, process control, launch at login,
  // then the platform's own.
  Host(platform::Platform& platform, Loop& loop, FrontEndCore& core, config::LoginItem& login_item,
       config::Updater& updater);

  // What the platform needs to create the panel's web view.
  platform::PageHooks page_hooks();

  // After the platform created the panel: installs the close rule, creates
  // the tray icon and its menu, and connects the page. The error names the
  // failing step; the program must not run without its tray icon.
  [[nodiscard]] std::optional<std::string> start();

  Router& router() { return router_; }
  PageBridge& bridge() { return bridge_; }
  TrayRegistry& trays() { return trays_; }

 private:
  platform::Platform& platform_;
  Router router_;
  PageBridge bridge_;
  TrayRegistry trays_;
};

}  // namespace tallyden::host
