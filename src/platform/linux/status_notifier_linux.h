// A tray icon as a StatusNotifierItem: the org.kde.StatusNotifierItem object
// at /StatusNotifierItem under the bus name
// org.kde.StatusNotifierItem-<pid>-<n>, its menu over com.canonical.dbusmenu
// at /MenuBar, and its registration with the org.kde.StatusNotifierWatcher
// (KDE, GNOME's AppIndicator extension, Cinnamon, LXQt, Xfce, waybar...).
//
// The item follows the watcher: it registers whenever one appears on the bus
// (again after a panel restart) and reports through `on_hosted` whether a
// host draws it now, so that the caller can show an XEmbed icon meanwhile.
// Only GIO is needed; the caller supplies the pointer position for hosts
// that activate the item at 0,0.
//
//   StatusNotifierItem item(connection, std::move(model), std::move(handlers));
//   item.set_tooltip("Design — 0:12");
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus_menu_linux.h"
#include "platform/platform.h"

namespace tallyden::platform {

// The sizes in pixels of the icon images an item offers its hosts.
inline constexpr std::uint32_t kStatusNotifierIconSizes[] = {16, 22, 24, 32, 48};

// An RGBA image as ARGB32 in network byte order (A, R, G, B per pixel),
// the form of IconPixmap.
std::vector<std::uint8_t> to_network_argb(const RgbaImage& image);

// The image at each of `sizes` (scaled where it differs), ARGB32: the value of
// IconPixmap, a(iiay). Empty array when the image is malformed.
GVariant* icon_pixmaps(const RgbaImage& image, const std::vector<std::uint32_t>& sizes);

class StatusNotifierItem {
 public:
  struct Model {
    std::string id{};
    std::string title{};
    std::string tooltip{};
    // A name of the icon theme; empty when the icon is not installed.
    std::string icon_name{};
    // Copied: the caller's pixels need not outlive the item.
    std::vector<std::uint8_t> rgba{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<MenuItem> menu{};
    bool visible = true;
  };

  struct Handlers {
    // Activate, SecondaryActivate and ContextMenu become clicks (left, middle,
    // right; button up) at the host's position, or at the pointer when the
    // host gives 0,0.
    std::function<void(const TrayEvent&)> on_event{};
    // ContextMenu: the host cannot draw the menu; the item shows it itself.
    std::function<void(Point)> on_context_menu{};
    std::function<void(const std::string& item_id)> on_menu_item{};
    // Whether a host draws the item now (a watcher took it and a host is
    // there); called once the first answer is known, then on every change.
    std::function<void(bool)> on_hosted{};
    std::function<std::optional<Point>()> pointer{};
  };

  // Exports the item on `connection` and starts following the watcher.
  StatusNotifierItem(GDBusConnection* connection, Model model, Handlers handlers,
                     std::string event_icon_id);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // False when the objects could not be exported (paths taken).
  [[nodiscard]] bool exported() const;
  [[nodiscard]] const std::string& bus_name() const { return bus_name_; }
  [[nodiscard]] bool hosted() const { return hosted_; }
  [[nodiscard]] const Model& model() const { return model_; }

  void set_tooltip(const std::string& text);
  void set_title(const std::string& text);
  void set_visible(bool visible);
  void set_icon_name(const std::string& name);

 private:
  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender,
                                   const gchar* path, const gchar* interface, const gchar* name,
                                   GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection* connection, const gchar* name,
                                  const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* signal, GVariant* parameters,
                                gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
  static void on_host_property(GObject* source, GAsyncResult* result, gpointer data);

  void emit(const char* signal, GVariant* parameters);
  void register_with_watcher();
  void ask_for_host();
  void set_hosted(bool hosted);
  void click(MouseButton button, std::int32_t x, std::int32_t y);

  GDBusConnection* connection_;
  Model model_;
  Handlers handlers_;
  std::string event_icon_id_;
  std::string bus_name_;
  std::unique_ptr<DbusMenu> menu_;
  guint registration_ = 0;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
  guint watcher_signals_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool hosted_ = false;
  bool decided_ = false;
  // Ends the pending calls' claim on this object when it goes away.
  GCancellable* cancellable_;
};

}  // namespace tallyden::platform
