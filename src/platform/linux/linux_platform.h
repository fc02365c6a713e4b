// The platform on Linux: GTK 3 for the window, menu and tray (XEmbed trays
// through GtkStatusIcon), WebKitGTK 4.1 for the page, X11 for idle time.
//
//   std::string error;
//   auto platform = LinuxPlatform::create(argc, argv, error);   // null: no display
//   platform->create_window(config::kPanelWindow, hooks, error);
//   return platform->run();                                      // until request_exit
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "config/identity.h"
#include "platform/platform.h"

namespace tallyden::platform {

class LinuxWindow;
class LinuxWindowService;
class LinuxTrayService;
class LinuxSystem;

class LinuxPlatform final : public Platform {
 public:
  // Initialises GTK; null (with `error`) when there is no display.
  static std::unique_ptr<LinuxPlatform> create(int& argc, char**& argv, std::string& error);
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Creates a window with its web view showing the embedded page.
  bool create_window(const config::WindowDefinition& definition, PageHooks hooks,
                     std::string& error);

  // Runs the GTK main loop until request_exit(); answers the exit code.
  int run();

  WindowService& windows() override;
  TrayService& tray() override;
  System& system() override;
  WebView* web_view(const std::string& label) override;

  // For the test-only control channel: the tray icon's widgets.
  [[nodiscard]] LinuxTrayService& linux_tray() { return *tray_; }
  [[nodiscard]] LinuxWindow* linux_window(const std::string& label);

 private:
  struct Unref {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
  };
  using SessionBus = std::unique_ptr<GDBusConnection, Unref>;
  explicit LinuxPlatform(SessionBus session_bus);
  // Held for the program's life (and let go last), so that the tray and the
  // idle monitor share GIO's one connection instead of making their own.
  SessionBus session_bus_;
  std::unique_ptr<LinuxWindowService> windows_;
  std::unique_ptr<LinuxTrayService> tray_;
  std::unique_ptr<LinuxSystem> system_;
};

}  // namespace tallyden::platform
