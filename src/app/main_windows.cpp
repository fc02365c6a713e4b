// Tallyden on Windows: Win32 for the platform, WebView2 for the panel's
// page, the Win32 message loop, WinHTTP for HTTP, the current user's Run key
// as the login item and the shell for the update installer; the rest of
// start-up is shared (startup.h). A program of the GUI subsystem: a start-up
// failure is shown in a message box, since there is no console to print it
// on.
#include <windows.h>

#include <optional>
#include <string>

#include "app/startup.h"
#include "build_config.h"
#include "config/identity.h"
#include "config/login_item_windows.h"
#include "config/updater_windows.h"
#include "platform/single_instance.h"
#include "platform/win32/installer_win32.h"
#include "platform/win32/panel_web_view.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/win32_platform.h"
#include "runtime/local_storage.h"
#include "runtime/utf16.h"
#include "runtime/win32_loop.h"
#include "runtime/winhttp_transport.h"

namespace {

int tell(const std::string& what) {
  const std::wstring text = tallyden::wide_from_utf8(what);
  MessageBoxW(nullptr, text.c_str(), L"Tallyden", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return 1;
}

int fatal(const std::string& what) {
  return tell("Tallyden could not start: " + what);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  using namespace tallyden;
  // Before anything else: a later start only hands over to the copy that
  // runs, and ends.
  std::string note;
  const auto claim = platform::SingleInstance::claim(defaultProfileFolder(), note);
  if (!claim) return 0;

  std::string error;
  auto platform = platform::Win32Platform::create(instance, error);
  if (!platform) return fatal(error);
  // Without a web view there is no panel to use: say what is missing before
  // anything else starts.
  if (auto missing = platform::web_view_missing()) return tell(*missing);

  Win32Loop loop;
  WinHttpTransport transport(loop, kServiceTimeouts);
  WinHttpTransport downloads(loop, kDownloadTimeouts);
  const auto executable = platform->system().executable_path();
  if (!executable) return fatal("cannot tell where the program is");
  platform::Win32Registry registry;
  WindowsLoginItem login_item(registry, build::kProductName, *executable);
  WindowsUpdateInstaller installer(platform::system_folder(), &platform::open_installer,
                                   [&platform] { platform->system().request_exit(0); });

  const app::PlatformParts parts{
      .platform = *platform,
      .loop = loop,
      .transport = transport,
      .download_transport = downloads,
      .login_item = login_item,
      .installer = installer,
      .create_panel =
          [&platform, &loop](platform::PageHooks hooks, std::string& failure) {
            if (!platform->create_window(config::kPanelWindow, std::move(hooks), failure)) {
              return false;
            }
            platform::Win32Window* panel =
                platform->win32_window(std::string(config::kPanelWindow.label));
            return panel != nullptr && platform::attach_panel_web_view(*panel, loop, failure);
          },
      // One message loop serves the platform's windows and the event loop's
      // tasks and timers (its own window's messages) alike.
      .run = [&platform] { return platform->run(); },
      .single_instance = claim.get(),
  };
  const std::optional<int> status = app::run_program(parts, error);
  return status ? *status : fatal(error);
}
