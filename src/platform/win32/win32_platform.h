// The platform on Windows: a Win32 window for the panel, the notification
// area for the tray, the shell for links, GetLastInputInfo for idleness.
// The web view (WebView2) slots into the window as its content; until it
// does, web_view() answers null and the panel shows its plain background.
//
//   std::string error;
//   auto platform = Win32Platform::create(instance, error);   // null: see error
//   platform->create_window(config::kPanelWindow, hooks, error);
//   return platform->run();                                   // until request_exit
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "config/identity.h"
#include "platform/platform.h"

namespace tallyden::platform {

class Win32Window;
class Win32WindowService;
class Win32TrayService;
class Win32System;

class Win32Platform final : public Platform {
 public:
  // Makes the process per-monitor DPI aware (v2) unless its manifest did,
  // and joins this thread (the UI thread) to a single-threaded COM
  // apartment, which the shell and the web view require. Null, with
  // `error`, when COM cannot be set up.
  static std::unique_ptr<Win32Platform> create(HINSTANCE instance, std::string& error);
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  // Creates a window from its definition, hidden or shown as it says.
  bool create_window(const config::WindowDefinition& definition, PageHooks hooks,
                     std::string& error);

  // Runs this thread's message loop until request_exit(); answers the exit
  // code. Everything else on the UI thread (the event loop's posted tasks
  // and timers) arrives as messages to windows of this thread, so this one
  // loop serves all of it.
  int run();

  WindowService& windows() override;
  TrayService& tray() override;
  System& system() override;
  WebView* web_view(const std::string& label) override;

  [[nodiscard]] HINSTANCE instance() const { return instance_; }
  [[nodiscard]] Win32TrayService& win32_tray() { return *tray_; }
  [[nodiscard]] Win32System& win32_system() { return *system_; }
  [[nodiscard]] Win32Window* win32_window(const std::string& label);

 private:
  explicit Win32Platform(HINSTANCE instance);
  HINSTANCE instance_;
  bool com_initialised_ = false;
  std::unique_ptr<Win32WindowService> windows_;
  std::unique_ptr<Win32TrayService> tray_;
  std::unique_ptr<Win32System> system_;
};

// Declares the process per-monitor DPI aware (v2). True when it is so now,
// whether by this call or by the executable's manifest.
bool make_dpi_aware();

}  // namespace tallyden::platform
