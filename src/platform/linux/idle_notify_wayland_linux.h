// Input idleness from a Wayland compositor that offers ext-idle-notify-v1
// (KDE Plasma, wlroots-based ones such as sway from 1.8): a notification that
// says "idled" after 1 s without input and "resumed" on the next input.
//
//   auto notify = WaylandIdleNotify::create(wl_display, wl_seat, monotonic_ms);
//   if (notify) use(notify->idle_ms());   // null: the compositor lacks it
#pragma once

#include <cstdint>
#include <memory>

#include "platform/linux/idle_monitor_linux.h"

struct wl_display;
struct wl_seat;

namespace tallyden::platform {

class WaylandIdleNotify {
 public:
  static constexpr std::uint32_t kTimeoutMs = 1000;

  // Null when the compositor does not offer the protocol. Asks the
  // compositor's globals once (a round trip on the display's queue).
  static std::unique_ptr<WaylandIdleNotify> create(wl_display* display, wl_seat* seat,
                                                   IdleClock clock);
  ~WaylandIdleNotify();
  WaylandIdleNotify(const WaylandIdleNotify&) = delete;
  WaylandIdleNotify& operator=(const WaylandIdleNotify&) = delete;

  [[nodiscard]] std::uint32_t idle_ms() const { return since_.idle_ms(clock_()); }

 private:
  struct Protocol;
  explicit WaylandIdleNotify(IdleClock clock);

  IdleClock clock_;
  IdleSince since_;
  std::unique_ptr<Protocol> protocol_;
};

}  // namespace tallyden::platform
