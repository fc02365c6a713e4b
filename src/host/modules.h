// The host's modules, each with its full command list. Whether the page may
// call a command is the permission set's decision (see router.h); a module
// only answers.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/services.h"
#include "host/router.h"
#include "platform/platform.h"

namespace tallyden::host {

// The tray icons by id, owned for the life of the process.
class TrayRegistry {
 public:
  void add(std::unique_ptr<platform::TrayIcon> icon);
  [[nodiscard]] platform::TrayIcon* find(const std::string& id) const;

 private:
  std::map<std::string, std::unique_ptr<platform::TrayIcon>> icons_;
};

std::unique_ptr<Module> make_window_module(platform::WindowService& windows);
std::unique_ptr<Module> make_webview_module(platform::WindowService& windows);
std::unique_ptr<Module> make_tray_module(TrayRegistry& trays);
std::unique_ptr<Module> make_app_module();
std::unique_ptr<Module> make_process_module(platform::System& system);
std::unique_ptr<Module> make_path_module();
std::unique_ptr<Module> make_autostart_module(config::LoginItem& login_item);
std::unique_ptr<Module> make_updater_module(config::Updater& updater);
// Modules whose commands this host does not carry out (event, image, menu,
// resources): each command answers a not-supported error.
std::unique_ptr<Module> make_unsupported_module(std::string_view name);

}  // namespace tallyden::host
