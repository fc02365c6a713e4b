/*
 * Describes the tray icon to the platform and supplies the two callbacks it fires. create_tray()
 * builds the specification with the menu and both handlers; later a tray event or a menu choice
 * looks the panel up by label and acts on it. No state is kept here, so a toggle starts from the
 * window's current visibility.
 */
#include "host/tray.h"

#include "config/identity.h"
#include "host/placement.h"

namespace tallyden::host {

std::vector<platform::MenuItem> tray_menu() {
  platform::MenuItem quit{.id = kMenuQuit, .text = "Quit Tallyden", .accelerator = "Ctrl+Q"};
  platform::MenuItem open{.id = kMenuOpen, .text = "Open Tallyden"};
  return {open, platform::MenuItem::separator(), quit};
}

void on_tray_event(platform::WindowService& windows, const platform::TrayEvent& event) {
  using Kind = platform::TrayEvent::Kind;
  // A press arrives as a click too, so acting on both button states would toggle twice and undo
  // itself.
  if (event.kind != Kind::kClick || event.button != platform::MouseButton::kLeft ||
      event.state != platform::ButtonState::kUp) {
    return;
  }
  platform::Window* panel = windows.find(std::string(config::kPanelLabel));
  if (panel == nullptr) return;
  // A failed visibility query counts as hidden, so the panel is brought up rather than left out of
  // reach.
  if (panel->is_visible().value_or(false)) {
    (void)panel->hide();
  } else {
    show_panel_at(windows, event.position.x, event.position.y);
  }
}

void on_menu_item(platform::WindowService& windows, platform::System& system,
                  const std::string& item_id) {
  if (item_id == kMenuQuit) {
    system.request_exit(0);
  } else if (item_id == kMenuOpen) {
    if (platform::Window* panel = windows.find(std::string(config::kPanelLabel))) {
      (void)panel->show();
      (void)panel->focus();
    }
  }
}

std::unique_ptr<platform::TrayIcon> create_tray(platform::Platform& platform, std::string& error) {
  // Both handlers hold references to the platform's services, so the platform must outlive the
  // icon.
  platform::TrayIconSpec spec{
      .id = kTrayId,
      .image = {config::kAppIconRgba, config::kAppIconSize, config::kAppIconSize},
      .icon_as_template = false,
      .title = "",
      .tooltip = std::string(config::kIdentity.product_name),
      .menu = tray_menu(),
      .menu_on_left_click = false,
      .on_event = [&windows = platform.windows()](
                      const platform::TrayEvent& event) { on_tray_event(windows, event); },
      .on_menu_item = [&windows = platform.windows(), &system = platform.system()](
                          const std::string& id) { on_menu_item(windows, system, id); },
  };
  return platform.tray().create(std::move(spec), error);
}

}  // namespace tallyden::host
