// GtkStatusIcon is deprecated in GTK 3 but remains the way to reach XEmbed
// trays; a StatusNotifierItem service can sit beside it later.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/linux/tray_linux.h"

#include <algorithm>
#include <sstream>

namespace tallyden::platform {

std::string to_gtk_accelerator(const std::string& text) {
  std::string out;
  std::stringstream parts(text);
  std::string part;
  std::vector<std::string> pieces;
  while (std::getline(parts, part, '+')) pieces.push_back(part);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    if (i + 1 == pieces.size()) {
      out += p.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(p[0]))) : p;
    } else if (p == "Ctrl" || p == "CmdOrCtrl" || p == "Control") {
      out += "<Control>";
    } else if (p == "Shift") {
      out += "<Shift>";
    } else if (p == "Alt") {
      out += "<Alt>";
    } else if (p == "Super") {
      out += "<Super>";
    }
  }
  return out;
}

std::unique_ptr<TrayIcon> LinuxTrayService::create(TrayIconSpec spec, std::string& error) {
  if (spec.image.pixels.size() != std::size_t{spec.image.width} * spec.image.height * 4 ||
      spec.image.width == 0) {
    error = "the tray image is not " + std::to_string(spec.image.width) + " x " +
            std::to_string(spec.image.height) + " RGBA";
    return nullptr;
  }
  auto icon = std::make_unique<LinuxTrayIcon>(std::move(spec), *this);
  if (!icon->valid()) {
    error = "GTK could not create the status icon";
    return nullptr;
  }
  return icon;
}

LinuxTrayIcon::LinuxTrayIcon(TrayIconSpec spec, LinuxTrayService& service)
    : spec_(std::move(spec)), service_(service) {
  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_menu_set_accel_group(menu_, accel);
  for (const MenuItem& item : spec_.menu) {
    GtkWidget* widget = nullptr;
    if (item.kind == MenuItem::Kind::kSeparator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      g_object_set_data_full(G_OBJECT(widget), "tallyden-id", g_strdup(item.id.c_str()), g_free);
      if (item.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(to_gtk_accelerator(*item.accelerator).c_str(), &key, &mods);
        if (key != 0) {
          // Shown beside the text, as in any menu.
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
        }
      }
      g_signal_connect(widget, "activate", G_CALLBACK(&LinuxTrayIcon::on_item), this);
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  g_object_unref(accel);

  GBytes* bytes = g_bytes_new(spec_.image.pixels.data(), spec_.image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec_.image.width),
      static_cast<int>(spec_.image.height), static_cast<int>(spec_.image.width * 4));
  g_bytes_unref(bytes);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (icon_ == nullptr) return;
  gtk_status_icon_set_name(icon_, spec_.id.c_str());
  gtk_status_icon_set_title(icon_, spec_.title.c_str());
  gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&LinuxTrayIcon::on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&LinuxTrayIcon::on_button), this);
  gtk_status_icon_set_visible(icon_, TRUE);
  service_.icons_.push_back(this);
}

LinuxTrayIcon::~LinuxTrayIcon() {
  std::erase(service_.icons_, this);
  if (icon_ != nullptr) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

std::string LinuxTrayIcon::tooltip() const {
  gchar* text = gtk_status_icon_get_tooltip_text(icon_);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

bool LinuxTrayIcon::set_tooltip(const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon_, text.c_str());
  return true;
}

bool LinuxTrayIcon::set_title(const std::string& text) {
  gtk_status_icon_set_title(icon_, text.c_str());
  return true;
}

bool LinuxTrayIcon::set_visible(bool visible) {
  gtk_status_icon_set_visible(icon_, visible ? TRUE : FALSE);
  return true;
}

bool LinuxTrayIcon::embedded() const {
  return gtk_status_icon_is_embedded(icon_) != FALSE;
}

std::optional<Rect> LinuxTrayIcon::geometry() const {
  GdkScreen* screen = nullptr;
  GdkRectangle area;
  if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) == FALSE) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), area.x, area.y);
  const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Rect{
      {area.x * s, area.y * s},
      {static_cast<std::uint32_t>(area.width * s), static_cast<std::uint32_t>(area.height * s)}};
}

gboolean LinuxTrayIcon::on_button(GtkStatusIcon* /*icon*/, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<LinuxTrayIcon*>(self);
  TrayEvent out;
  out.icon_id = tray->spec_.id;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(
      gdk_display_get_default(), static_cast<int>(event->x_root), static_cast<int>(event->y_root));
  const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  out.position = {static_cast<std::int32_t>(event->x_root * s),
                  static_cast<std::int32_t>(event->y_root * s)};
  out.button = event->button == 1   ? MouseButton::kLeft
               : event->button == 3 ? MouseButton::kRight
                                    : MouseButton::kMiddle;
  out.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::kUp : ButtonState::kDown;
  out.kind =
      event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::kDoubleClick : TrayEvent::Kind::kClick;
  if (event->type == GDK_3BUTTON_PRESS) return TRUE;

  // The platform opens the menu itself: on a right press, or a left one
  // when the icon asks for that.
  const bool wants_menu = event->type == GDK_BUTTON_PRESS &&
                          (out.button == MouseButton::kRight ||
                           (out.button == MouseButton::kLeft && tray->spec_.menu_on_left_click));
  if (wants_menu) {
    gtk_menu_popup_at_pointer(tray->menu_, reinterpret_cast<GdkEvent*>(event));
  }
  if (tray->spec_.on_event) tray->spec_.on_event(out);
  return TRUE;
}

void LinuxTrayIcon::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<LinuxTrayIcon*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tallyden-id"));
  if (id != nullptr && tray->spec_.on_menu_item) tray->spec_.on_menu_item(id);
}

}  // namespace tallyden::platform
