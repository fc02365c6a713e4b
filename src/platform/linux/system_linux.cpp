#include "platform/linux/system_linux.h"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <vector>

#include "runtime/log.h"

namespace tallyden::platform {

bool LinuxSystem::open_url(const std::string& url) {
  // An argument vector, never a shell: the address reaches the desktop's
  // default handler as one argument, whatever it contains.
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                             nullptr};
  GError* error = nullptr;
  const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH,
                                         nullptr, nullptr, nullptr, &error);
  if (started == FALSE) {
    log::warn("open_url: cannot start xdg-open:", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  return true;
}

std::optional<System::InputTicks> LinuxSystem::input_ticks() const {
#if TALLYDEN_TEST_HOOKS
  if (idle_override_) {
    const auto now = static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
    return InputTicks{.now = now, .last_input = now - *idle_override_ * 1000U};
  }
#endif
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(x, &event_base, &error_base) == False) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  const Status ok = XScreenSaverQueryInfo(x, DefaultRootWindow(x), info);
  const unsigned long idle_ms = info->idle;
  XFree(info);
  if (ok == 0) return std::nullopt;
  // Expressed as two wrapping tick counts, like the system's own last-input
  // record: the answer's arithmetic is the same on every platform.
  const auto now = static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
  return InputTicks{.now = now, .last_input = now - static_cast<std::uint32_t>(idle_ms)};
}

std::optional<std::string> LinuxSystem::executable_path() const {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() > 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

void LinuxSystem::request_exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool LinuxSystem::restart() {
  const std::optional<std::string> path = executable_path();
  if (!path) return false;
  std::vector<char*> argv = {const_cast<char*>(path->c_str()), nullptr};
  if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    nullptr) == FALSE) {
    return false;
  }
  request_exit(0);
  return true;
}

}  // namespace tallyden::platform
