/*
 * Turns a compositor's idle and resume events into a running count of milliseconds without input.
 * What is stored is the start of the absence on the caller's clock, so the count grows between
 * events without polling. The Mutter source asks for the current idle time first, then adds
 * watches by asynchronous calls whose replies supply the ids that later signals are matched
 * against. Replies and signals share this state without locks and rely on being delivered on the
 * same main context.
 */
#include "platform/linux/idle_monitor_linux.h"

#include <algorithm>
#include <limits>

namespace tallyden::platform {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";

// The reply of a call that belongs to `self`, or null (with `self` not to be
// touched when the monitor is gone: the call was cancelled).
GVariant* finish(GObject* source, GAsyncResult* result, bool& cancelled, bool& failed) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Cancellation is told apart from other errors because it alone means the monitor may already be
  // destroyed; callbacks have to test it before they use their self pointer.
  cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  failed = error != nullptr;
  if (error != nullptr) g_error_free(error);
  return reply;
}

}  // namespace

void IdleSince::seed(std::int64_t now, std::int64_t idle_for) {
  if (idle_for <= 0) {
    since_.reset();
  } else {
    // With now at 1,000,000 and 5,000 ms already idle, the start is 995,000.
    since_ = now - idle_for;
  }
}

void IdleSince::idled(std::int64_t now, std::int64_t threshold) {
  // A seed may already know an earlier start of the same absence.
  const std::int64_t since = now - threshold;
  // The earlier start wins. After a seed of 995,000, an idle event at 1,000,000 with a threshold
  // of 1,000 suggests 999,000 and is ignored; taking it would make the figure jump back from 5,000
  // to 1,000.
  if (!since_ || *since_ > since) since_ = since;
}

void IdleSince::resumed() {
  since_.reset();
}

std::uint32_t IdleSince::idle_ms(std::int64_t now) const {
  if (!since_) return 0;
  // A clock reading before the stored start counts as zero, and the upper bound below keeps an
  // absence of more than about 49.7 days from wrapping around to a small number.
  const std::int64_t idle = std::max<std::int64_t>(0, now - *since_);
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(idle, std::numeric_limits<std::uint32_t>::max()));
}

MutterIdleMonitor::MutterIdleMonitor(GDBusConnection* bus, IdleClock clock)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      clock_(std::move(clock)),
      cancellable_(g_cancellable_new()) {
  // Subscribed before any watch is requested, so a watch cannot fire before there is a handler for
  // it.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kName, kInterface, "WatchFired", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &MutterIdleMonitor::on_watch_fired, this, nullptr);
  // No auto-start: a desktop without Mutter answers at once that nobody
  // serves the name.
  g_dbus_connection_call(bus_, kName, kPath, kInterface, "GetIdletime", nullptr,
                         G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancellable_,
                         &MutterIdleMonitor::on_idletime, this);
}

MutterIdleMonitor::~MutterIdleMonitor() {
  // Outstanding calls still complete after this, but with a cancelled error, which makes their
  // callbacks return without touching the freed object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  for (const std::uint32_t id : {idle_watch_, active_watch_}) {
    if (id == 0) continue;
    // Sent without a callback or the cancelled cancellable: nothing is left to receive an answer,
    // and a cancelled call would not go out.
    g_dbus_connection_call(bus_, kName, kPath, kInterface, "RemoveWatch", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  g_object_unref(bus_);
}

std::optional<std::uint32_t> MutterIdleMonitor::idle_ms() const {
  if (state_ != IdleSourceState::kAvailable) return std::nullopt;
  return since_.idle_ms(clock_());
}

// For the two methods that add a watch: both answer with one id, and a reply of another type
// arrives as an error.
void MutterIdleMonitor::call(const char* method, GVariant* parameters, GAsyncReadyCallback done) {
  g_dbus_connection_call(bus_, kName, kPath, kInterface, method, parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancellable_, done, this);
}

void MutterIdleMonitor::on_idletime(GObject* source, GAsyncResult* result, gpointer self) {
  bool cancelled = false;
  bool failed = false;
  GVariant* reply = finish(source, result, cancelled, failed);
  if (cancelled) return;
  auto* monitor = static_cast<MutterIdleMonitor*>(self);
  if (reply == nullptr) {
    monitor->state_ = IdleSourceState::kUnavailable;
    return;
  }
  guint64 idle = 0;
  g_variant_get(reply, "(t)", &idle);
  g_variant_unref(reply);
  monitor->since_.seed(monitor->clock_(), static_cast<std::int64_t>(idle));
  monitor->state_ = IdleSourceState::kAvailable;
  monitor->call("AddIdleWatch", g_variant_new("(t)", static_cast<guint64>(kWatchMs)),
                &MutterIdleMonitor::on_idle_watch);
  // An idle time above zero may belong to an absence already under way, whose end needs a watch
  // now. At zero, the request waits until the idle watch fires.
  if (idle > 0) monitor->add_active_watch();
}

void MutterIdleMonitor::on_idle_watch(GObject* source, GAsyncResult* result, gpointer self) {
  bool cancelled = false;
  bool failed = false;
  GVariant* reply = finish(source, result, cancelled, failed);
  if (cancelled) return;
  auto* monitor = static_cast<MutterIdleMonitor*>(self);
  if (reply == nullptr) {
    // Without an idle watch later absences would go unnoticed, so the source withdraws its figure
    // even though the first query succeeded.
    monitor->state_ = IdleSourceState::kUnavailable;
    return;
  }
  g_variant_get(reply, "(u)", &monitor->idle_watch_);
  g_variant_unref(reply);
}

void MutterIdleMonitor::add_active_watch() {
  // Covers a start at, say, 500 ms idle: the active watch is requested at once, and the idle watch
  // firing 500 ms later must not add a second one.
  if (active_watch_ != 0 || active_watch_pending_) return;
  active_watch_pending_ = true;
  call("AddUserActiveWatch", nullptr, &MutterIdleMonitor::on_active_watch);
}

void MutterIdleMonitor::on_active_watch(GObject* source, GAsyncResult* result, gpointer self) {
  bool cancelled = false;
  bool failed = false;
  GVariant* reply = finish(source, result, cancelled, failed);
  if (cancelled) return;
  auto* monitor = static_cast<MutterIdleMonitor*>(self);
  // Cleared on failure too, so that the next idle event can ask again.
  monitor->active_watch_pending_ = false;
  if (reply == nullptr) return;
  g_variant_get(reply, "(u)", &monitor->active_watch_);
  g_variant_unref(reply);
}

void MutterIdleMonitor::on_watch_fired(GDBusConnection* /*bus*/, const gchar* /*sender*/,
                                       const gchar* /*path*/, const gchar* /*interface*/,
                                       const gchar* /*signal*/, GVariant* parameters,
                                       gpointer self) {
  auto* monitor = static_cast<MutterIdleMonitor*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
  std::uint32_t id = 0;
  g_variant_get(parameters, "(u)", &id);
  // Zero marks an unset id in both fields, so a signal carrying it would otherwise match a watch
  // that does not exist.
  if (id == 0) return;
  if (id == monitor->idle_watch_) {
    monitor->since_.idled(monitor->clock_(), static_cast<std::int64_t>(kWatchMs));
    // User-active watches fire once: one is added for each absence.
    monitor->add_active_watch();
  } else if (id == monitor->active_watch_) {
    // The spent id has to be forgotten, or add_active_watch() would return early at the next
    // absence and its end would be missed.
    monitor->active_watch_ = 0;
    monitor->since_.resumed();
  }
}

}  // namespace tallyden::platform
