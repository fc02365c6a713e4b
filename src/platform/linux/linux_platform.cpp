#include "platform/linux/linux_platform.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/linux/accessibility_linux.h"
#include "platform/linux/engine_heap_linux.h"
#include "platform/linux/system_linux.h"
#include "platform/linux/tray_linux.h"
#include "platform/linux/window_linux.h"
#include "runtime/page_environment.h"
#include "runtime/shared_library.h"

namespace tallyden::platform {
namespace {

// The view draws in software and hands its frames to this process in shared
// memory, so this process never draws with the GPU. WebKit opens an EGL
// display here all the same, to tell the web process about the GPU, and that
// loads a GL driver (Mesa's brings LLVM along): about 25 MiB of this
// process's memory, and tens of milliseconds before the web process is
// started. The GL dispatch library reads its list of drivers once, at the
// first EGL call; making that call with an empty list keeps every driver out
// of this process. The list is restored at once: the web process, which needs
// EGL to paint, starts with the environment it would have had.
void keep_gl_drivers_out() {
  constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
  constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS
  const char* (*query_string)(void* display, int name) = nullptr;
  // libEGL is WebKit's own dependency: already mapped, so this only looks it up.
  if (!open_shared_library("libEGL.so.1", [&](SymbolBinder& bind) {
         bind("eglQueryString", query_string);
       }).empty()) {
    return;
  }
  const gchar* given = g_getenv(kVendorFiles);
  const std::optional<std::string> saved =
      given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  g_setenv(kVendorFiles, "/nonexistent/tallyden/no-gl-driver.json", TRUE);
  // EGL_NO_DISPLAY: the client extensions, which makes the list be read.
  query_string(nullptr, kEglExtensions);
  if (saved) {
    g_setenv(kVendorFiles, saved->c_str(), TRUE);
  } else {
    g_unsetenv(kVendorFiles);
  }
}

// The page joins the accessibility bus only when assistive technology is on
// (accessibility_linux.h); a value the user set is kept. The question starts
// GDBus's worker thread (the program's session bus connection, which it needs
// anyway); that thread reads no environment, so the variable is still set
// safely after it. Answers the connection, or null without a session bus:
// GIO holds its shared connection only weakly, so the caller keeps it, or the
// tray's would connect and authenticate a second time.
GDBusConnection* keep_page_off_idle_accessibility_bus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (g_getenv("WEBKIT_A11Y_BUS_ADDRESS") == nullptr &&
      !page_needs_accessibility(accessibility_status(session))) {
    runtime::set_for_web_view("WEBKIT_A11Y_BUS_ADDRESS", "");
  }
  return session;
}

}  // namespace

LinuxPlatform::LinuxPlatform(SessionBus session_bus)
    : session_bus_(std::move(session_bus)),
      windows_(std::make_unique<LinuxWindowService>()),
      tray_(std::make_unique<LinuxTrayService>()),
      system_(std::make_unique<LinuxSystem>()) {
}

LinuxPlatform::~LinuxPlatform() = default;

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(int& argc, char**& argv, std::string& error) {
  // Settings of the web view's processes, which inherit this environment (a
  // value the user set is kept; other programs started from here do not get
  // them). Set here, before any other thread runs.
  // The page is small and redrawn at most once a second: JavaScriptCore's
  // interpreter keeps up with it, and without the just-in-time compilers the
  // web process needs about 10 MiB less.
  runtime::set_for_web_view("JSC_useJIT", "0");
  // WebKit's own allocator gives freed pages back to the system within a
  // fraction of a second and takes them again at the next frame: with a
  // figure changing every second, that churn was a third of the web
  // process's CPU. The system's allocator keeps them, for no more memory.
  // (Its hardening against hostile pages matters little here: the view
  // shows only the program's own page.)
  runtime::set_for_web_view("Malloc", "1");
  // Polls the system's memory several times a minute, reading /proc a byte
  // at a time, shown or hidden, to warn web processes of a shortage: the
  // page's is small and goes while the panel is hidden.
  runtime::set_for_web_view("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  keep_gl_drivers_out();
  SessionBus session_bus(keep_page_off_idle_accessibility_bus());
  g_set_prgname(std::string(config::kIdentity.package_name).c_str());
  g_set_application_name(std::string(config::kIdentity.product_name).c_str());
  if (gtk_init_check(&argc, &argv) == FALSE) {
    error = "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)";
    return nullptr;
  }
  stop_engine_heap_scavenger_aside();
  return std::unique_ptr<LinuxPlatform>(new LinuxPlatform(std::move(session_bus)));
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
