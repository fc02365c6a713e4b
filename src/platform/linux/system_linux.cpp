/*
 * Answers how long the user has been idle, opens addresses, and ends or restarts the process. Idle
 * time comes from the XScreenSaver extension on X11 and from a lazily created Wayland source
 * otherwise; each path turns it into a pair of 32-bit millisecond ticks whose difference is the
 * idle time. Restarting starts the new copy first and then goes through the same exit request as a
 * normal quit.
 */
#include "platform/linux/system_linux.h"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/idle_monitor_linux.h"
#include "platform/linux/idle_notify_wayland_linux.h"
#include "runtime/log.h"
#include "runtime/page_environment.h"

namespace tallyden::platform {
namespace {

std::int64_t monotonic_ms() {
  return g_get_monotonic_time() / 1000;
}

}  // namespace

// The protocol where the compositor offers it (KDE, wlroots), else Mutter's
// D-Bus monitor (GNOME), else none.
struct LinuxSystem::WaylandIdle {
  // At most one of the two is set, as `mutter` is tried when `notify` could not be created. Both
  // null is a remembered result too: no source was found.
  std::unique_ptr<WaylandIdleNotify> notify;
  std::unique_ptr<MutterIdleMonitor> mutter;
};

// Defined here, where WaylandIdle is complete, because destroying the unique_ptr to it needs the
// full type.
LinuxSystem::LinuxSystem() = default;
LinuxSystem::~LinuxSystem() = default;

// Creates the source on first use and keeps it. Without a display, or on X11, nothing is stored
// and the next call looks again; once a Wayland display has been probed, the outcome stands even
// if it found no source.
LinuxSystem::WaylandIdle* LinuxSystem::wayland_idle() const {
  if (wayland_idle_) return wayland_idle_.get();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
  wayland_idle_ = std::make_unique<WaylandIdle>();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  wayland_idle_->notify = WaylandIdleNotify::create(
      gdk_wayland_display_get_wl_display(display),
      seat != nullptr ? gdk_wayland_seat_get_wl_seat(seat) : nullptr, &monotonic_ms);
  if (!wayland_idle_->notify) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      wayland_idle_->mutter = std::make_unique<MutterIdleMonitor>(bus, &monotonic_ms);
      g_object_unref(bus);
    } else {
      // No session bus leaves both sources null, which callers read as idle time being
      // unavailable.
      g_clear_error(&error);
    }
  }
  return wayland_idle_.get();
}

bool LinuxSystem::idle_time_available() const {
#if TALLYDEN_TEST_HOOKS
  if (idle_override_) return true;
#endif
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  if (GDK_IS_X11_DISPLAY(display)) {
    int event_base = 0;
    int error_base = 0;
    return XScreenSaverQueryExtension(GDK_DISPLAY_XDISPLAY(display), &event_base, &error_base) !=
           False;
  }
  const WaylandIdle* idle = wayland_idle();
  if (idle == nullptr) return false;
  // Still asking Mutter counts as available: the card should not flash.
  return idle->notify || (idle->mutter && idle->mutter->state() != IdleSourceState::kUnavailable);
}

// True means that xdg-open was started, not that a page was shown: the call does not wait for it.
bool LinuxSystem::open_url(const std::string& url) {
  // An argument vector, never a shell: the address reaches the desktop's
  // default handler as one argument, whatever it contains.
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                             nullptr};
  // The user's environment, without what is set for the web view alone.
  runtime::OtherProgramsEnvironment env;
  GError* error = nullptr;
  const gboolean started = g_spawn_async(nullptr, argv.data(), env.envp(), G_SPAWN_SEARCH_PATH,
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
    // The override is in seconds, the ticks in milliseconds.
    return InputTicks{.now = now, .last_input = now - *idle_override_ * 1000U};
  }
#endif
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  if (!GDK_IS_X11_DISPLAY(display)) {
    const WaylandIdle* idle = wayland_idle();
    std::optional<std::uint32_t> idle_ms;
    // Since at most one source exists, the second assignment cannot overwrite a reading from the
    // first.
    if (idle != nullptr && idle->notify) idle_ms = idle->notify->idle_ms();
    if (idle != nullptr && idle->mutter) idle_ms = idle->mutter->idle_ms();
    if (!idle_ms) return std::nullopt;
    const auto now = static_cast<std::uint32_t>(monotonic_ms());
    return InputTicks{.now = now, .last_input = now - *idle_ms};
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(x, &event_base, &error_base) == False) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  const Status ok = XScreenSaverQueryInfo(x, DefaultRootWindow(x), info);
  // Copied before XFree releases the record; if the query failed, the value is dropped by the
  // check that follows.
  const unsigned long idle_ms = info->idle;
  XFree(info);
  if (ok == 0) return std::nullopt;
  // Expressed as two wrapping tick counts, like the system's own last-input
  // record: the answer's arithmetic is the same on every platform.
  const auto now = static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
  // Unsigned subtraction may wrap without harm: at now = 5000 with 10000 ms idle, last_input is
  // 4294962296, and now - last_input is 10000 again.
  return InputTicks{.now = now, .last_input = now - static_cast<std::uint32_t>(idle_ms)};
}

std::optional<std::string> LinuxSystem::executable_path() const {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // may hold a cut path and is retried at twice the size. The sizes run 256, 512 and so on up to
    // 131072, after which the method gives up.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() > 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

void LinuxSystem::request_exit(int code) {
  // Code and flag are stored before the loop is told to quit, and also when no loop is running,
  // where gtk_main_quit must not be called.
  exit_code_ = code;
  exit_requested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool LinuxSystem::restart() {
  const std::optional<std::string> path = executable_path();
  if (!path) return false;
  std::vector<char*> argv = {const_cast<char*>(path->c_str()), nullptr};
  // The new copy decides its web view's settings afresh.
  runtime::OtherProgramsEnvironment env;
  // The path is used as it is, without a PATH search, and no arguments are passed on. If the start
  // fails, no exit is requested and this process carries on.
  if (g_spawn_async(nullptr, argv.data(), env.envp(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    nullptr) == FALSE) {
    return false;
  }
  request_exit(0);
  return true;
}

}  // namespace tallyden::platform
