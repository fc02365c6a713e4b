// Tallyden on Windows: Win32 for the platform, the Win32 message loop,
// WinHTTP for HTTP, the current user's Run key as the login item and the
// shell for the update installer; the rest of start-up is shared
// (startup.h). A program of the GUI subsystem: a start-up failure is shown
// in a message box, since there is no console to print it on.
#include <windows.h>

#include <optional>
#include <string>

#include "app/startup.h"
#include "build_config.h"
#include "config/identity.h"
#include "config/login_item_windows.h"
#include "config/updater_windows.h"
#include "platform/win32/installer_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/win32_platform.h"
#include "runtime/utf16.h"
#include "runtime/win32_loop.h"
#include "runtime/winhttp_transport.h"

namespace {

int fatal(const std::string& what) {
  const std::wstring text = tallyden::wide_from_utf8("Tallyden could not start: " + what);
  MessageBoxW(nullptr, text.c_str(), L"Tallyden", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  using namespace tallyden;
  std::string error;
  auto platform = platform::Win32Platform::create(instance, error);
  if (!platform) return fatal(error);

  Win32Loop loop;
  WinHttpTransport transport(loop);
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
      .login_item = login_item,
      .installer = installer,
      .create_panel =
          [&platform](platform::PageHooks hooks, std::string& failure) {
            return platform->create_window(config::kPanelWindow, std::move(hooks), failure);
          },
      // One message loop serves the platform's windows and the event loop's
      // tasks and timers (its own window's messages) alike.
      .run = [&platform] { return platform->run(); },
  };
  const std::optional<int> status = app::run_program(parts, error);
  return status ? *status : fatal(error);
}
