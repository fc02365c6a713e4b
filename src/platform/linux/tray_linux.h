// The tray icon on Linux, in whichever tray the desktop has: a
// StatusNotifierItem (status_notifier_linux.h) while a StatusNotifierWatcher
// with a host is on the session bus (KDE, GNOME with the AppIndicator
// extension, Cinnamon, LXQt, Xfce, waybar...), otherwise a GtkStatusIcon for
// XEmbed trays. It moves between the two as watchers come and go (a panel
// restarted), without the host noticing. The GtkMenu serves XEmbed trays and
// hosts that ask the item to show its own menu.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallyden::platform {

class LinuxTrayIcon;
class StatusNotifierItem;

class LinuxTrayService final : public TrayService {
 public:
  std::unique_ptr<TrayIcon> create(TrayIconSpec spec, std::string& error) override;

  // Live icons, for the test-only control channel.
  std::vector<LinuxTrayIcon*> icons_;
};

class LinuxTrayIcon final : public TrayIcon {
 public:
  enum class Kind { kNone, kXembed, kStatusNotifier };

  LinuxTrayIcon(TrayIconSpec spec, LinuxTrayService& service);
  ~LinuxTrayIcon() override;
  LinuxTrayIcon(const LinuxTrayIcon&) = delete;
  LinuxTrayIcon& operator=(const LinuxTrayIcon&) = delete;

  [[nodiscard]] std::string id() const override { return spec_.id; }
  bool set_tooltip(const std::string& text) override;
  bool set_title(const std::string& text) override;
  bool set_visible(bool visible) override;

  // Which tray shows the icon now; kNone only while the session bus is still
  // being asked for a watcher.
  [[nodiscard]] Kind kind() const;
  // The item's bus name; empty without a session bus.
  [[nodiscard]] std::string bus_name() const;
  // Physical screen rectangle of the XEmbed icon; empty when not embedded.
  [[nodiscard]] std::optional<Rect> geometry() const;
  [[nodiscard]] bool embedded() const;
  [[nodiscard]] GtkMenu* menu() const { return menu_; }
  [[nodiscard]] std::string tooltip() const { return tooltip_; }
  // The text of the tooltip window on screen, if one is (for the test-only
  // control channel).
  [[nodiscard]] static std::string shown_tooltip_text();

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);
  // The tooltip is taken away while the menu is open, or it stays drawn over it.
  static void on_menu_shown(GtkWidget* menu, gpointer self);
  static void on_menu_hidden(GtkWidget* menu, gpointer self);
  static void on_icon_theme_changed(GtkIconTheme* theme, gpointer self);
  // The XEmbed icon's tooltip is asked for when it is about to show:
  // setting its text every second made GTK grab the X server to find the
  // pointer, each time, shown or not.
  static gboolean on_query_tooltip(GtkStatusIcon* icon, gint x, gint y, gboolean keyboard,
                                   GtkTooltip* tooltip, gpointer self);

  void build_menu();
  void popup_menu_at(Point at);
  // The GtkStatusIcon exists exactly while no StatusNotifier host shows the item.
  void use_xembed(bool use);
  void start_status_notifier();
  [[nodiscard]] std::string installed_icon_name() const;

  TrayIconSpec spec_;
  LinuxTrayService& service_;
  std::vector<std::uint8_t> pixels_;
  std::string tooltip_;
  std::string title_;
  bool visible_ = true;
  GtkMenu* menu_ = nullptr;
  bool menu_open_ = false;
  bool told_no_tray_ = false;
  GtkStatusIcon* xembed_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
};

// "Ctrl+Q" -> "<Control>q", for gtk_accelerator_parse.
std::string to_gtk_accelerator(const std::string& text);

}  // namespace tallyden::platform
