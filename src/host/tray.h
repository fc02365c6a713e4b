// The tray icon `control-tray-v2`, its menu and the two handlers: a left-button
// release toggles the panel; Open shows and focuses it where it was; Quit ends
// the program with code 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallyden::host {

inline constexpr const char* kTrayId = "control-tray-v2";
inline constexpr const char* kMenuOpen = "open";
inline constexpr const char* kMenuQuit = "quit";

std::vector<platform::MenuItem> tray_menu();

void on_tray_event(platform::WindowService& windows, const platform::TrayEvent& event);
void on_menu_item(platform::WindowService& windows, platform::System& system,
                  const std::string& item_id);

// Creates the icon with its menu and handlers. Empty (with `error` set) when
// the platform refuses.
std::unique_ptr<platform::TrayIcon> create_tray(platform::Platform& platform, std::string& error);

}  // namespace tallyden::host
