// Test support: the Win32 platform with the host's own tray and window rules
// and nothing else (no web view, no service), for the tray click test. Prints
// what reaches the host on standard output, one line each:
//
//   ready
//   event click|double|move|enter|leave left|right|middle down|up X Y
//   panel visible|hidden
//   menu ID
//
// and exits with the code the menu's Quit asks for.
#include <windows.h>

#include <cstdio>
#include <string>

#include "config/identity.h"
#include "host/tray.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/win32_platform.h"

namespace {

using namespace tallyden;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string describe(const platform::TrayEvent& event) {
  using Kind = platform::TrayEvent::Kind;
  const char* kind = event.kind == Kind::kClick         ? "click"
                     : event.kind == Kind::kDoubleClick ? "double"
                     : event.kind == Kind::kMove        ? "move"
                     : event.kind == Kind::kEnter       ? "enter"
                                                        : "leave";
  const char* button = event.button == platform::MouseButton::kLeft    ? "left"
                       : event.button == platform::MouseButton::kRight ? "right"
                                                                       : "middle";
  const char* state = event.state == platform::ButtonState::kDown ? "down" : "up";
  return std::string("event ") + kind + " " + button + " " + state + " " +
         std::to_string(event.position.x) + " " + std::to_string(event.position.y);
}

}  // namespace

int main() {
  std::string error;
  auto platform = platform::Win32Platform::create(GetModuleHandleW(nullptr), error);
  if (!platform || !platform->create_window(config::kPanelWindow, {}, error)) {
    say("error " + error);
    return 2;
  }
  platform::Window* panel = platform->windows().find(std::string(config::kPanelLabel));
  panel->on_close_requested([panel] { (void)panel->hide(); });
  panel->on_visibility_changed(
      [](bool visible) { say(std::string("panel ") + (visible ? "visible" : "hidden")); });

  platform::TrayIconSpec spec{
      .id = host::kTrayId,
      .image = {config::kAppIconRgba, config::kAppIconSize, config::kAppIconSize},
      .tooltip = std::string(config::kIdentity.product_name),
      .menu = host::tray_menu(),
      .on_event =
          [&platform](const platform::TrayEvent& event) {
            if (event.kind != platform::TrayEvent::Kind::kMove) say(describe(event));
            host::on_tray_event(platform->windows(), event);
          },
      .on_menu_item =
          [&platform](const std::string& id) {
            say("menu " + id);
            host::on_menu_item(platform->windows(), platform->system(), id);
          },
  };
  auto icon = platform->tray().create(std::move(spec), error);
  if (!icon) {
    say("error " + error);
    return 2;
  }
  say("ready");
  return platform->run();
}
