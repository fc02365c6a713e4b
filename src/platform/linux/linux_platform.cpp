#include "platform/linux/linux_platform.h"

#include <gtk/gtk.h>

#include "platform/linux/system_linux.h"
#include "platform/linux/tray_linux.h"
#include "platform/linux/window_linux.h"

namespace tallyden::platform {

LinuxPlatform::LinuxPlatform()
    : windows_(std::make_unique<LinuxWindowService>()),
      tray_(std::make_unique<LinuxTrayService>()),
      system_(std::make_unique<LinuxSystem>()) {
}

LinuxPlatform::~LinuxPlatform() = default;

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(int& argc, char**& argv, std::string& error) {
  // The page is small and redrawn at most once a second: JavaScriptCore's
  // interpreter keeps up with it, and without the just-in-time compilers the
  // web process (which inherits this environment) needs about 10 MiB less.
  // A value the user set is kept. Set here, before any other thread runs.
  g_setenv("JSC_useJIT", "0", FALSE);
  g_set_prgname(std::string(config::kIdentity.package_name).c_str());
  g_set_application_name(std::string(config::kIdentity.product_name).c_str());
  if (gtk_init_check(&argc, &argv) == FALSE) {
    error = "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)";
    return nullptr;
  }
  return std::unique_ptr<LinuxPlatform>(new LinuxPlatform());
}

bool LinuxPlatform::create_window(const config::WindowDefinition& definition, PageHooks hooks,
                                  std::string& error) {
  if (windows_->find(std::string(definition.label)) != nullptr) {
    error = "a window labelled " + std::string(definition.label) + " exists already";
    return false;
  }
  windows_->windows_.push_back(std::make_unique<LinuxWindow>(definition, std::move(hooks)));
  return true;
}

int LinuxPlatform::run() {
  if (!system_->exit_requested()) gtk_main();
  return system_->exit_code();
}

WindowService& LinuxPlatform::windows() {
  return *windows_;
}
TrayService& LinuxPlatform::tray() {
  return *tray_;
}
System& LinuxPlatform::system() {
  return *system_;
}

WebView* LinuxPlatform::web_view(const std::string& label) {
  return linux_window(label);
}

LinuxWindow* LinuxPlatform::linux_window(const std::string& label) {
  for (auto& w : windows_->windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

}  // namespace tallyden::platform
