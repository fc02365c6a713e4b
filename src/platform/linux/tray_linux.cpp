// GtkStatusIcon is deprecated in GTK 3 but remains the way to reach XEmbed
// trays; StatusNotifierItem hosts are reached over D-Bus instead.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/linux/tray_linux.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <sstream>

#include "config/identity.h"
#include "platform/linux/status_notifier_linux.h"
#include "runtime/log.h"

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
  return std::make_unique<LinuxTrayIcon>(std::move(spec), *this);
}

namespace {

std::optional<Point> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Point{x * s, y * s};
}

}  // namespace

LinuxTrayIcon::LinuxTrayIcon(TrayIconSpec spec, LinuxTrayService& service)
    : spec_(std::move(spec)),
      service_(service),
      pixels_(spec_.image.pixels.begin(), spec_.image.pixels.end()),
      tooltip_(spec_.tooltip),
      title_(spec_.title) {
  // The XEmbed icon may be made again long after the caller's pixels are gone.
  spec_.image.pixels = pixels_;
  build_menu();
  service_.icons_.push_back(this);
  start_status_notifier();
}

LinuxTrayIcon::~LinuxTrayIcon() {
  std::erase(service_.icons_, this);
  g_signal_handlers_disconnect_by_data(gtk_icon_theme_get_default(), this);
  if (menu_ != nullptr) g_signal_handlers_disconnect_by_data(menu_, this);
  item_.reset();
  use_xembed(false);
  if (menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

void LinuxTrayIcon::build_menu() {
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
  g_signal_connect(menu_, "show", G_CALLBACK(&LinuxTrayIcon::on_menu_shown), this);
  g_signal_connect(menu_, "hide", G_CALLBACK(&LinuxTrayIcon::on_menu_hidden), this);
}

namespace {

// GTK draws every tooltip of the process in one window typed as a tooltip.
GtkWidget* shown_tooltip_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* shown = nullptr;
  for (GList* l = toplevels; l != nullptr && shown == nullptr; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
        gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE) {
      shown = GTK_WIDGET(window);
    }
  }
  g_list_free(toplevels);
  return shown;
}

void find_label_text(GtkWidget* widget, gpointer text) {
  if (GTK_IS_LABEL(widget)) {
    *static_cast<std::string*>(text) += gtk_label_get_text(GTK_LABEL(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), &find_label_text, text);
  }
}

// GTK asks the widget under the pointer again, which updates or takes down a
// tooltip on screen; without one nothing is asked (the asking finds the
// pointer, a round trip to the X server under its grab).
void ask_again_if_a_tooltip_shows() {
  if (shown_tooltip_window() != nullptr)
    gtk_tooltip_trigger_tooltip_query(gdk_display_get_default());
}

}  // namespace

std::string LinuxTrayIcon::shown_tooltip_text() {
  std::string text;
  if (GtkWidget* window = shown_tooltip_window()) find_label_text(window, &text);
  return text;
}

gboolean LinuxTrayIcon::on_query_tooltip(GtkStatusIcon* /*icon*/, gint /*x*/, gint /*y*/,
                                         gboolean /*keyboard*/, GtkTooltip* tooltip,
                                         gpointer self) {
  auto* tray = static_cast<LinuxTrayIcon*>(self);
  if (tray->menu_open_ || tray->tooltip_.empty()) return FALSE;
  gtk_tooltip_set_text(tooltip, tray->tooltip_.c_str());
  return TRUE;
}

void LinuxTrayIcon::on_menu_shown(GtkWidget* /*menu*/, gpointer self) {
  auto* tray = static_cast<LinuxTrayIcon*>(self);
  tray->menu_open_ = true;
  // Asked again now, the icon answers no tooltip: GTK takes it down at once
  // instead of when the pointer next leaves the icon.
  if (tray->xembed_ != nullptr) ask_again_if_a_tooltip_shows();
}

void LinuxTrayIcon::on_menu_hidden(GtkWidget* /*menu*/, gpointer self) {
  auto* tray = static_cast<LinuxTrayIcon*>(self);
  tray->menu_open_ = false;
}

std::string LinuxTrayIcon::installed_icon_name() const {
  const std::string name(config::kIdentity.identifier);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str()) != FALSE ? name : "";
}

void LinuxTrayIcon::start_status_notifier() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_message("no session bus (%s): the tray icon needs an XEmbed tray",
              error != nullptr ? error->message : "?");
    g_clear_error(&error);
    use_xembed(true);
    return;
  }
  StatusNotifierItem::Model model{
      .id = std::string(config::kIdentity.identifier),
      .title = title_.empty() ? std::string(g_get_application_name()) : title_,
      .tooltip = tooltip_,
      .icon_name = installed_icon_name(),
      .rgba = pixels_,
      .width = spec_.image.width,
      .height = spec_.image.height,
      .menu = spec_.menu,
      .visible = visible_,
  };
  StatusNotifierItem::Handlers handlers{
      .on_event =
          [this](const TrayEvent& event) {
            if (spec_.on_event) spec_.on_event(event);
          },
      .on_context_menu = [this](Point at) { popup_menu_at(at); },
      .on_menu_item =
          [this](const std::string& id) {
            if (spec_.on_menu_item) spec_.on_menu_item(id);
          },
      .on_hosted = [this](bool hosted) { use_xembed(!hosted); },
      .pointer = &pointer_position,
  };
  item_ =
      std::make_unique<StatusNotifierItem>(bus, std::move(model), std::move(handlers), spec_.id);
  g_object_unref(bus);
  if (!item_->exported()) {
    g_message("cannot export the StatusNotifierItem: the tray icon needs an XEmbed tray");
    item_.reset();
    use_xembed(true);
    return;
  }
  // The icon's name is offered only while the theme has it (installed, or
  // removed while running).
  g_signal_connect(gtk_icon_theme_get_default(), "changed",
                   G_CALLBACK(&LinuxTrayIcon::on_icon_theme_changed), this);
}

// The host could not draw the menu: it opens where the host clicked (or
// at the pointer). No event started it, so it is placed against the root window.
void LinuxTrayIcon::popup_menu_at(Point at) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, at.x, at.y);
  const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  const GdkRectangle rect{at.x / s, at.y / s, 1, 1};
  gtk_menu_popup_at_rect(menu_, gdk_get_default_root_window(), &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

void LinuxTrayIcon::on_icon_theme_changed(GtkIconTheme* /*theme*/, gpointer self) {
  auto* tray = static_cast<LinuxTrayIcon*>(self);
  if (tray->item_) tray->item_->set_icon_name(tray->installed_icon_name());
}

void LinuxTrayIcon::use_xembed(bool use) {
  if (!use) {
    if (xembed_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(xembed_, this);
    gtk_status_icon_set_visible(xembed_, FALSE);
    g_object_unref(xembed_);
    xembed_ = nullptr;
    return;
  }
  if (xembed_ != nullptr) return;
  // XEmbed trays exist on X11 only: on Wayland the icon waits for a
  // StatusNotifier host (a panel with a tray, GNOME's AppIndicator extension).
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    if (!told_no_tray_) {
      log::info("no tray on this desktop yet: the icon appears when a panel with a tray starts");
      told_no_tray_ = true;
    }
    return;
  }
  GBytes* bytes = g_bytes_new(spec_.image.pixels.data(), spec_.image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec_.image.width),
      static_cast<int>(spec_.image.height), static_cast<int>(spec_.image.width * 4));
  g_bytes_unref(bytes);
  // Not named (gtk_status_icon_set_name): GTK shows the icon's tray window
  // as it makes the icon, and naming it then hides and shows that window
  // again before the tray has mapped it, which GDK reports as a critical
  // at every start. The window's class is the program's name all the same.
  xembed_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (xembed_ == nullptr) return;
  gtk_status_icon_set_title(xembed_, title_.c_str());
  gtk_status_icon_set_has_tooltip(xembed_, TRUE);
  g_signal_connect(xembed_, "query-tooltip", G_CALLBACK(&LinuxTrayIcon::on_query_tooltip), this);
  g_signal_connect(xembed_, "button-press-event", G_CALLBACK(&LinuxTrayIcon::on_button), this);
  g_signal_connect(xembed_, "button-release-event", G_CALLBACK(&LinuxTrayIcon::on_button), this);
  gtk_status_icon_set_visible(xembed_, visible_ ? TRUE : FALSE);
}

LinuxTrayIcon::Kind LinuxTrayIcon::kind() const {
  if (xembed_ != nullptr) return Kind::kXembed;
  if (item_ != nullptr && item_->hosted()) return Kind::kStatusNotifier;
  return Kind::kNone;
}

std::string LinuxTrayIcon::bus_name() const {
  return item_ != nullptr ? item_->bus_name() : "";
}

bool LinuxTrayIcon::set_tooltip(const std::string& text) {
  tooltip_ = text;
  // A tooltip on screen is asked again, so that a running timer's seconds
  // go on in it; it may be the page's, which then answers the same.
  if (xembed_ != nullptr && !menu_open_) ask_again_if_a_tooltip_shows();
  if (item_ != nullptr) item_->set_tooltip(text);
  return true;
}

bool LinuxTrayIcon::set_title(const std::string& text) {
  title_ = text;
  if (xembed_ != nullptr) gtk_status_icon_set_title(xembed_, text.c_str());
  if (item_ != nullptr) {
    item_->set_title(text.empty() ? std::string(g_get_application_name()) : text);
  }
  return true;
}

bool LinuxTrayIcon::set_visible(bool visible) {
  visible_ = visible;
  if (xembed_ != nullptr) gtk_status_icon_set_visible(xembed_, visible ? TRUE : FALSE);
  if (item_ != nullptr) item_->set_visible(visible);
  return true;
}

bool LinuxTrayIcon::embedded() const {
  return xembed_ != nullptr && gtk_status_icon_is_embedded(xembed_) != FALSE;
}

std::optional<Rect> LinuxTrayIcon::geometry() const {
  if (xembed_ == nullptr) return std::nullopt;
  GdkScreen* screen = nullptr;
  GdkRectangle area;
  if (gtk_status_icon_get_geometry(xembed_, &screen, &area, nullptr) == FALSE) {
    return std::nullopt;
  }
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
