// The adapters that join the host to the front-end core: the tracker
// controller seen as the host's FrontEndCore, the host's commands seen as the
// controller's DesktopHost, and the login item seen as the autostart module's
// backend.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/login_item.h"
#include "config/services.h"
#include "host/front_end_core.h"
#include "host/router.h"
#include "tracker/controller.h"
#include "tracker/desktop_host.h"

namespace tallyden::app {

// The controller behind the page: pushes its states into the bridge, answers
// the page's actions.
class ControllerCore final : public host::FrontEndCore {
 public:
  explicit ControllerCore(TrackerController& controller) : controller_(&controller) {}

  void attach(host::ViewSink& sink) override;
  Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) override;

 private:
  TrackerController* controller_;
};

// The controller's view of the host: each call goes through the command router
// as the panel's own page would send it, so the permission set applies alike.
class RouterDesktopHost final : public DesktopHost {
 public:
  explicit RouterDesktopHost(host::Router& router) : router_(&router) {}

  Task<double> getIdleTime() override;
  Task<std::optional<TrayHandle>> trayGetById(std::string id) override;
  Task<void> traySetTooltip(TrayHandle rid, std::string tooltip) override;
  Task<void> traySetVisible(TrayHandle rid, bool visible) override;
  Task<void> openUrl(std::string url) override;
  [[nodiscard]] bool idleDetectionAvailable() const override {
    return !idle_available_ || idle_available_();
  }
  // Asked on every view state: the platform's answer may come late.
  void set_idle_availability(std::function<bool()> available) {
    idle_available_ = std::move(available);
  }

 private:
  // The command's value; throws std::runtime_error with the error text.
  nlohmann::json call(const std::string& name, const nlohmann::json& args);
  [[nodiscard]] std::string tray_name(TrayHandle rid) const;

  host::Router* router_;
  // The host names its tray icons by text; the controller holds numbers: the
  // index of the name here.
  std::vector<std::string> tray_names_;
  std::function<bool()> idle_available_;
};

// The autostart module's backend over the login item.
class LoginItemBackend final : public config::LoginItem {
 public:
  explicit LoginItemBackend(tallyden::LoginItem& item) : item_(&item) {}

  config::Outcome<bool> is_enabled() override;
  config::Outcome<std::monostate> enable() override;
  config::Outcome<std::monostate> disable() override;

 private:
  tallyden::LoginItem* item_;
};

}  // namespace tallyden::app
