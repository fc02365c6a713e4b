/*
 * Puts the window, tray and system services together on one UI thread and pumps that thread's
 * messages. Creation settles DPI awareness first, then builds the services and joins COM. Each
 * window that is created successfully joins the window service's list, which the label lookups
 * search. The message loop ends with an exit code, and destruction releases windows and tray
 * before leaving COM.
 */
#include "platform/win32/win32_platform.h"

#include <objbase.h>

#include "platform/win32/system_win32.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/window_win32.h"
#include "runtime/log.h"

namespace tallyden::platform {

bool make_dpi_aware() {
  // Fails with ERROR_ACCESS_DENIED when the manifest declared it already.
  // Version 1 (before Windows 10 1703) scales neither the frame nor menus,
  // but positions and sizes are physical all the same.
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) == FALSE &&
      GetLastError() != ERROR_ACCESS_DENIED) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
  // Asks for the state in force instead of relying on the calls above. Versions 1 and 2 both map
  // to this value, so either one counts as success.
  return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) ==
         DPI_AWARENESS_PER_MONITOR_AWARE;
}

Win32Platform::Win32Platform(HINSTANCE instance)
    : instance_(instance),
      windows_(std::make_unique<Win32WindowService>()),
      tray_(std::make_unique<Win32TrayService>(instance)),
      system_(std::make_unique<Win32System>()) {
}

Win32Platform::~Win32Platform() {
  // Windows and icons go before the apartment they live in.
  windows_.reset();
  tray_.reset();
  // Balances only a successful CoInitializeEx: when create() fails there, the flag is still false.
  if (com_initialised_) CoUninitialize();
}

std::unique_ptr<Win32Platform> Win32Platform::create(HINSTANCE instance, std::string& error) {
  // Comes before any window exists, because a window keeps the DPI awareness it was created with.
  if (!make_dpi_aware()) {
    // Older systems: positions are still physical on the primary monitor.
    log::warn("platform: per-monitor DPI awareness is not available");
  }
  auto platform = std::unique_ptr<Win32Platform>(new Win32Platform(instance));
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    // The code appears as unsigned decimal: 0x80010106 reads 2147549446.
    error = "cannot set up COM on the UI thread (HRESULT " +
            std::to_string(static_cast<unsigned long>(com)) + ")";
    return nullptr;
  }
  platform->com_initialised_ = true;
  return platform;
}

bool Win32Platform::create_window(const config::WindowDefinition& definition, PageHooks hooks,
                                  std::string& error) {
  // Labels stay unique because lookups stop at the first match.
  if (windows_->find(std::string(definition.label)) != nullptr) {
    error = "a window labelled " + std::string(definition.label) + " exists already";
    return false;
  }
  auto window = std::make_unique<Win32Window>(instance_, definition, std::move(hooks), error);
  if (!window->valid()) return false;
  windows_->windows_.push_back(std::move(window));
  return true;
}

int Win32Platform::run() {
  // An exit requested before the loop starts returns here without waiting for a message.
  if (system_->exit_requested()) return system_->exit_code();
  MSG message{};
  for (;;) {
    // BOOL has three outcomes here: -1 is a failure and would pass a plain truth test.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT
    if (got == -1) {
      log::error("platform: the message loop failed (error " + std::to_string(GetLastError()) +
                 ")");
      return 1;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A WM_QUIT posted without an exit request carries its code in wParam.
  return system_->exit_requested() ? system_->exit_code() : static_cast<int>(message.wParam);
}

WindowService& Win32Platform::windows() {
  return *windows_;
}
TrayService& Win32Platform::tray() {
  return *tray_;
}
System& Win32Platform::system() {
  return *system_;
}

// Null for an unknown label as well as for a window without content.
WebView* Win32Platform::web_view(const std::string& label) {
  Win32Window* window = win32_window(label);
  Win32WindowContent* content = window != nullptr ? window->content() : nullptr;
  return content != nullptr ? content->web_view() : nullptr;
}

Win32Window* Win32Platform::win32_window(const std::string& label) {
  for (auto& w : windows_->windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

}  // namespace tallyden::platform
