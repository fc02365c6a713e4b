// Input idleness where the X server cannot tell it: Wayland compositors say
// it themselves. GNOME's (Mutter) over D-Bus, org.gnome.Mutter.IdleMonitor;
// KDE's and wlroots-based ones through the ext-idle-notify-v1 protocol
// (idle_notify_wayland_linux.h). Both report events ("no input for 1 s",
// "input again") rather than a figure, so IdleSince turns them into one.
//
//   MutterIdleMonitor mutter(bus, monotonic_ms);
//   if (mutter.state() == IdleSourceState::kAvailable) use(*mutter.idle_ms());
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace tallyden::platform {

// Milliseconds of a monotonic clock.
using IdleClock = std::function<std::int64_t()>;

// How long the user has been away, from the compositor's events.
class IdleSince {
 public:
  // The compositor's own figure: no input for `idle_for` ms as of `now`.
  void seed(std::int64_t now, std::int64_t idle_for);
  // No input since `threshold` ms before `now`.
  void idled(std::int64_t now, std::int64_t threshold);
  // Input at `now`.
  void resumed();
  [[nodiscard]] std::uint32_t idle_ms(std::int64_t now) const;

 private:
  std::optional<std::int64_t> since_;
};

enum class IdleSourceState { kProbing, kAvailable, kUnavailable };

// Mutter's idle monitor: the figure at start, then an idle watch that fires
// after 1 s without input and a user-active watch that fires on the next
// input. Nothing blocks: the calls answer on the default main context.
class MutterIdleMonitor {
 public:
  static constexpr std::uint64_t kWatchMs = 1000;

  MutterIdleMonitor(GDBusConnection* bus, IdleClock clock);
  ~MutterIdleMonitor();
  MutterIdleMonitor(const MutterIdleMonitor&) = delete;
  MutterIdleMonitor& operator=(const MutterIdleMonitor&) = delete;

  [[nodiscard]] IdleSourceState state() const { return state_; }
  // Milliseconds without input; none unless available.
  [[nodiscard]] std::optional<std::uint32_t> idle_ms() const;

 private:
  static void on_idletime(GObject* source, GAsyncResult* result, gpointer self);
  static void on_idle_watch(GObject* source, GAsyncResult* result, gpointer self);
  static void on_active_watch(GObject* source, GAsyncResult* result, gpointer self);
  static void on_watch_fired(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* signal, GVariant* parameters,
                             gpointer self);
  void call(const char* method, GVariant* parameters, GAsyncReadyCallback done);
  void add_active_watch();

  GDBusConnection* bus_;
  IdleClock clock_;
  GCancellable* cancellable_;
  guint subscription_ = 0;
  std::uint32_t idle_watch_ = 0;
  std::uint32_t active_watch_ = 0;
  bool active_watch_pending_ = false;
  IdleSourceState state_ = IdleSourceState::kProbing;
  IdleSince since_;
};

}  // namespace tallyden::platform
