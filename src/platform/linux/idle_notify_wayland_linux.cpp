/*
 * Follows a Wayland compositor's idle notifications and keeps the start of the current absence,
 * from which the idle time is computed on request. Creation looks up the notifier among the
 * compositor's globals, then asks it for a notification on one seat; its two events update the
 * shared start. They arrive only while the caller dispatches the display's events.
 */
#include "platform/linux/idle_notify_wayland_linux.h"

#include <wayland-client.h>

#include <cstring>

#include "ext-idle-notify-v1-client-protocol.h"

namespace tallyden::platform {

struct WaylandIdleNotify::Protocol {
  ext_idle_notifier_v1* notifier = nullptr;
  ext_idle_notification_v1* notification = nullptr;
};

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto** notifier = static_cast<ext_idle_notifier_v1**>(data);
  // The first match is kept; binding a second one would overwrite the pointer and leak the first
  // proxy.
  if (*notifier == nullptr && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    *notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  }
}

void on_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {
}

const wl_registry_listener kRegistryListener = {&on_global, &on_global_remove};

}  // namespace

WaylandIdleNotify::WaylandIdleNotify(IdleClock clock)
    : clock_(std::move(clock)), protocol_(std::make_unique<Protocol>()) {
}

std::unique_ptr<WaylandIdleNotify> WaylandIdleNotify::create(wl_display* display, wl_seat* seat,
                                                             IdleClock clock) {
  if (display == nullptr || seat == nullptr) return nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, static_cast<void*>(&notifier));
  // Returns once the compositor has handled the registry request, so its globals have been
  // announced by then. Other events on the default queue are dispatched here too, and their
  // handlers may run inside this call.
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  if (notifier == nullptr) return nullptr;

  std::unique_ptr<WaylandIdleNotify> self(new WaylandIdleNotify(std::move(clock)));
  self->protocol_->notifier = notifier;
  self->protocol_->notification =
      ext_idle_notifier_v1_get_idle_notification(notifier, kTimeoutMs, seat);
  static const ext_idle_notification_v1_listener listener = {
      [](void* data, ext_idle_notification_v1* /*notification*/) {
        auto* notify = static_cast<WaylandIdleNotify*>(data);
        // An event at clock 50,000 puts the start at 49,000, so a query at 52,000 gives 3,000.
        notify->since_.idled(notify->clock_(), kTimeoutMs);
      },
      [](void* data, ext_idle_notification_v1* /*notification*/) {
        static_cast<WaylandIdleNotify*>(data)->since_.resumed();
      }};
  // The listener keeps the raw address, which stays valid when the returned unique_ptr is moved.
  ext_idle_notification_v1_add_listener(self->protocol_->notification, &listener, self.get());
  return self;
}

WaylandIdleNotify::~WaylandIdleNotify() {
  // Destroyed before the members go away, so that no later event reaches a freed object.
  if (protocol_->notification != nullptr) {
    ext_idle_notification_v1_destroy(protocol_->notification);
  }
  if (protocol_->notifier != nullptr) ext_idle_notifier_v1_destroy(protocol_->notifier);
}

}  // namespace tallyden::platform
