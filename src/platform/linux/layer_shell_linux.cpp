/*
 * Makes a GTK window a layer surface on Wayland compositors that support it, and positions it
 * there by anchors and margins, since a Wayland client cannot set global window coordinates.
 * Initialization comes first and reports whether the mechanism is available; placing and centering
 * apply only to a window for which it succeeded.
 */
#include "platform/linux/layer_shell_linux.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace tallyden::platform::layer_shell {
namespace {

// Whether the compositor lists the global `interface`. Asked before
// gtk-layer-shell, which warns on every start where the protocol is missing.
bool compositor_offers(wl_display* display, const char* interface) {
  struct Seen {
    const char* wanted;
    bool found;
  } seen{interface, false};
  static const wl_registry_listener listener = {
      [](void* data, wl_registry* /*registry*/, std::uint32_t /*name*/, const char* offered,
         std::uint32_t /*version*/) {
        auto* s = static_cast<Seen*>(data);
        if (std::strcmp(offered, s->wanted) == 0) s->found = true;
      },
      [](void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &seen);
  // The listener writes to a local variable, so the answers must be in before the registry is
  // destroyed and the function returns.
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  return seen.found;
}

}  // namespace

bool init(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  // The order matters: the library is asked only once the protocol is known to be listed, which
  // avoids its warning.
  if (!compositor_offers(gdk_wayland_display_get_wl_display(display), "zwlr_layer_shell_v1") ||
      gtk_layer_is_supported() == FALSE) {
    return false;
  }
  // Has to happen before the window is realized, because a surface's role is chosen when it is
  // created.
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "tallyden");
  // Above windows, below full-screen ones and lock screens; it takes the
  // keyboard when clicked, as a normal window would.
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
  // Zero reserves no screen space, so other windows are not pushed aside.
  gtk_layer_set_exclusive_zone(window, 0);
  return true;
}

void place(GtkWindow* window, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  // A null monitor leaves the choice to the compositor; the area then stays at the origin and x
  // and y are used as they are.
  gtk_layer_set_monitor(window, monitor);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, FALSE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, FALSE);
  // Margins count from the monitor's corner, not from the global origin: x = 2000 on a monitor
  // starting at 1920 gives a left margin of 80.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
}

void center(GtkWindow* window) {
  for (const GtkLayerShellEdge edge : {GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_LEFT,
                                       GTK_LAYER_SHELL_EDGE_BOTTOM, GTK_LAYER_SHELL_EDGE_RIGHT}) {
    // A surface without anchors is centered by the compositor. Resetting all four edges also
    // undoes an earlier place(), though the monitor chosen there stays set.
    gtk_layer_set_anchor(window, edge, FALSE);
    gtk_layer_set_margin(window, edge, 0);
  }
}

}  // namespace tallyden::platform::layer_shell
