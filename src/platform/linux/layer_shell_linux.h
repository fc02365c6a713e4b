// The panel's placement on Wayland compositors, which do not let a client
// put its own windows anywhere: as a layer-shell surface (wlr-layer-shell,
// through gtk-layer-shell) where the compositor offers that (KDE Plasma,
// wlroots-based ones), anchored to the top-left corner of the output under
// the wanted point with margins to reach it. Elsewhere (GNOME) the compositor
// places the window itself, and these do nothing.
#pragma once

#include <gtk/gtk.h>

namespace tallyden::platform::layer_shell {

// Makes `window` (not yet realized) a layer surface when the display is a
// Wayland one that offers the protocol. True when it did.
bool init(GtkWindow* window);

// Puts the window's top-left corner at (x, y) in the desktop's logical pixels.
void place(GtkWindow* window, int x, int y);

// Leaves the window unanchored: the compositor centres it on its output.
void center(GtkWindow* window);

}  // namespace tallyden::platform::layer_shell
