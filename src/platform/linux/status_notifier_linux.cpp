/*
 * Shows a tray icon by exporting a StatusNotifierItem object on the session bus and reporting
 * whether anything draws it. The constructor exports the menu and the item, asks for a bus name
 * and watches for the watcher; once the name is held and the watcher is present, the item
 * registers and then asks whether a host exists. Those answers meet in set_hosted, which tells the
 * owner. Setters change the model and signal without values, so hosts read the properties back
 * from the model; clicks come in as method calls and leave as TrayEvents. The bus callbacks carry
 * a bare pointer to the item, which is why the destructor cancels and unsubscribes them.
 */
#include "platform/linux/status_notifier_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace tallyden::platform {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both to export the menu and to answer the Menu property; a host finds the menu only while
// the two agree.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this text, so a method or property missing here never
// reaches the handlers below. A property added here also needs a branch in on_get_property that
// returns exactly the declared type.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, shared by its items. The text
// declares a single interface, hence index 0.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// An empty array has no element to take its type from, so the type is spelled out. The result is a
// floating reference, taken over by whatever container or reply it is put into.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The process's items are numbered from 1, as the bus name's last part.
std::string next_bus_name() {
  // The count never goes back, so an item made after another has ended asks for a fresh name. In
  // process 4242 the first item is org.kde.StatusNotifierItem-4242-1 and the next ends in -2.
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

// Cancelling a call still runs its callback, and by then the item is destroyed. The callbacks ask
// this before they touch their data pointer.
bool cancelled(const GError* error) {
  return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// Moves alpha from the last byte of each pixel to the first: 10 20 30 FF becomes FF 10 20 30.
// Working byte by byte gives the same order on any processor. A buffer that does not hold width *
// height * 4 bytes gives an empty result.
std::vector<std::uint8_t> to_network_argb(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  // The width is widened before the multiplication, so a large image cannot wrap round to a small
  // product that happens to match.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) return out;
  out.resize(image.pixels.size());
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 3];
    out[i + 1] = image.pixels[i];
    out[i + 2] = image.pixels[i + 1];
    out[i + 3] = image.pixels[i + 2];
  }
  return out;
}

GVariant* icon_pixmaps(const RgbaImage& image, const std::vector<std::uint32_t>& sizes) {
  // The pixbuf below trusts the width, height and row length it is given, so a buffer of another
  // size must not get that far.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return no_pixmaps();
  }
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so the
  // reference made here can go straight after.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* source =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const std::uint32_t size : sizes) {
    // Square images only: the mark is square, and hosts draw squares.
    const auto side = static_cast<int>(size);
    // An image already of the wanted size is used as it is, with an extra reference, so that the
    // unref in the loop is right for both cases. Otherwise, from a 64-pixel image, 22 is scaled
    // down with HYPER and 128 up with BILINEAR.
    GdkPixbuf* scaled =
        size == image.width && size == image.height
            ? GDK_PIXBUF(g_object_ref(source))
            : gdk_pixbuf_scale_simple(source, side, side,
                                      size < image.width ? GDK_INTERP_HYPER : GDK_INTERP_BILINEAR);
    // Scaling answers null when memory runs out; that size is left out and the others are still
    // offered.
    if (scaled == nullptr) continue;
    // Rows of a scaled pixbuf may be padded: copy them tight.
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    // The read-only call hands out the existing pixels; asking for writable ones could make the
    // pixbuf copy them first.
    const guint8* pixels = gdk_pixbuf_read_pixels(scaled);
    std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
    for (std::uint32_t row = 0; row < size; ++row) {
      std::copy_n(pixels + static_cast<std::ptrdiff_t>(row) * stride, std::size_t{size} * 4,
                  rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * size * 4));
    }
    g_object_unref(scaled);
    const std::vector<std::uint8_t> argb = to_network_argb({rgba, size, size});
    // The variant copies the bytes, so argb may go at the end of the round. The builder then takes
    // over the floating reference through the @ay in its format.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", side, side, data);
  }
  g_object_unref(source);
  return g_variant_builder_end(&builder);
}

// Without a connection the item stays inert: nothing is exported and no bus callback is set up, so
// on_hosted does not come and exported() is what tells the caller. Otherwise the outcome arrives
// later through the main context, not from inside this constructor.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, Model model, Handlers handlers,
                                       std::string event_icon_id)
    : connection_(connection),
      model_(std::move(model)),
      handlers_(std::move(handlers)),
      event_icon_id_(std::move(event_icon_id)),
      bus_name_(next_bus_name()),
      cancellable_(g_cancellable_new()) {
  // The empty third slot is the property setter: the properties are all declared read-only.
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierItem::on_method, &StatusNotifierItem::on_get_property, nullptr, {}};
  GDBusInterfaceInfo* info = interface_info();
  if (connection_ == nullptr || info == nullptr) return;
  g_object_ref(connection_);
  menu_ = std::make_unique<DbusMenu>(connection_, kMenuPath, model_.menu,
                                     [this](const std::string& id) {
                                       if (handlers_.on_menu_item) handlers_.on_menu_item(id);
                                     });
  // The object is exported before the name is requested, so whoever hears of the name finds the
  // item already answering. If this fails the id is 0, and neither the name nor the watcher is
  // asked for.
  registration_ = g_dbus_connection_register_object(connection_, kItemPath, info, &vtable, this,
                                                    nullptr, nullptr);
  if (!exported()) return;
  // With DO_NOT_QUEUE a name already taken is reported through on_name_lost instead of leaving the
  // item waiting for it.
  name_owner_ = g_bus_own_name_on_connection(
      connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &StatusNotifierItem::on_name_acquired, &StatusNotifierItem::on_name_lost, this, nullptr);
  // No signal name is given, so the watcher's other signals arrive too; on_watcher_signal picks
  // out the two about hosts.
  watcher_signals_ = g_dbus_connection_signal_subscribe(
      connection_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_watcher_signal, this, nullptr);
  // The watch reports the present state first, even when there is no watcher: on_watcher_vanished
  // then runs and gives the owner its first answer.
  watcher_watch_ =
      g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &StatusNotifierItem::on_watcher_appeared,
                                     &StatusNotifierItem::on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Comes first, so that calls still in flight finish as cancelled and their callbacks leave the
  // destroyed item alone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (connection_ == nullptr) return;
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (watcher_signals_ != 0) g_dbus_connection_signal_unsubscribe(connection_, watcher_signals_);
  // Releasing the name tells the watcher that the item is gone.
  if (name_owner_ != 0) g_bus_unown_name(name_owner_);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  // Ended here and not with the other members, so that it goes while this item still holds its
  // reference to the connection.
  menu_.reset();
  g_object_unref(connection_);
}

// Both objects must be up: an item without its menu would point hosts to a path where nothing
// answers.
bool StatusNotifierItem::exported() const {
  return registration_ != 0 && menu_ != nullptr && menu_->exported();
}

// Only while a host shows the item: a timer's tooltip changes every second,
// and a signal nobody hears still wakes the bus. A host that comes reads the
// properties, and set_hosted signals them all once more.
void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  if (!exported() || !hosted_) {
    // Callers pass a floating variant that emitting would have consumed. Sinking and then
    // releasing it frees it when the signal is dropped.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal, parameters,
                                nullptr);
}

// The signal carries no text: the host reads ToolTip in response, so the model must change before
// the signal goes out. An equal text ends here and costs no bus traffic.
void StatusNotifierItem::set_tooltip(const std::string& text) {
  if (text == model_.tooltip) return;
  model_.tooltip = text;
  emit("NewToolTip", nullptr);
}

void StatusNotifierItem::set_title(const std::string& text) {
  if (text == model_.title) return;
  model_.title = text;
  emit("NewTitle", nullptr);
}

// Hiding changes only the status; the object, the name and the registration stay, so showing the
// item again needs no new round with the watcher.
void StatusNotifierItem::set_visible(bool visible) {
  if (visible == model_.visible) return;
  model_.visible = visible;
  emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

void StatusNotifierItem::set_icon_name(const std::string& name) {
  if (name == model_.icon_name) return;
  model_.icon_name = name;
  emit("NewIcon", nullptr);
  // The tooltip names the icon too.
  emit("NewToolTip", nullptr);
}

// Reports changes only, apart from the first answer. A first false reaches on_hosted, a second
// false is dropped, and a later true is reported again.
void StatusNotifierItem::set_hosted(bool hosted) {
  // The first answer is always reported: the caller waits for it to choose a tray.
  if (decided_ && hosted == hosted_) return;
  decided_ = true;
  // Set before the signals below, because emit drops them while hosted_ is false.
  hosted_ = hosted;
  if (hosted) {
    // The host may have read the item before this was known, and nothing
    // was signalled meanwhile.
    emit("NewTitle", nullptr);
    emit("NewIcon", nullptr);
    emit("NewToolTip", nullptr);
    emit("NewStatus", g_variant_new("(s)", model_.visible ? "Active" : "Passive"));
  }
  if (handlers_.on_hosted) handlers_.on_hosted(hosted);
}

// Called when the name is acquired and when a watcher appears, in whichever order they come; the
// later of the two gets past the check. A watcher that restarts appears again, and the item
// registers with the new one.
void StatusNotifierItem::register_with_watcher() {
  if (!name_acquired_ || !watcher_present_) return;
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
                         &StatusNotifierItem::on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* item = static_cast<StatusNotifierItem*>(data);
  if (reply == nullptr) {
    g_warning("the status notifier watcher refused the tray item: %s", error->message);
    g_error_free(error);
    // Any failure counts as a refusal, a timeout included, so the owner is not left waiting for an
    // answer.
    item->set_hosted(false);
    return;
  }
  g_variant_unref(reply);
  item->ask_for_host();
}

// A watcher can run without any host to draw its items (a panel that is
// starting, or none at all): then the item is not shown anywhere yet.
void StatusNotifierItem::ask_for_host() {
  // Naming the reply type turns an answer of another shape into an error, so on_host_property can
  // unpack what it gets without checking.
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
                         &StatusNotifierItem::on_host_property, this);
}

void StatusNotifierItem::on_host_property(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* item = static_cast<StatusNotifierItem*>(data);
  if (reply == nullptr) {
    // A watcher without the property took the item: trust it to show it.
    g_error_free(error);
    // The watcher may have gone while the question was under way, so its presence is looked at now
    // and not when the call was made.
    item->set_hosted(item->watcher_present_);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value that is not a boolean is treated like a missing property: the item counts as shown.
  const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)
                        ? g_variant_get_boolean(value) != FALSE
                        : true;
  g_variant_unref(value);
  g_variant_unref(reply);
  // A late yes from a watcher that has since vanished must not mark the item as hosted.
  item->set_hosted(host && item->watcher_present_);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                          gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->name_acquired_ = true;
  item->register_with_watcher();
}

// Also runs when the name was never obtained; the warning is kept for a name that was held and
// then taken away.
void StatusNotifierItem::on_name_lost(GDBusConnection* /*connection*/, const gchar* name,
                                      gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (item->name_acquired_) g_warning("lost the bus name %s", name);
  item->name_acquired_ = false;
  item->set_hosted(false);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                             const gchar* /*owner*/, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = true;
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                             gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = false;
  item->set_hosted(false);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                           const gchar* /*path*/, const gchar* /*interface*/,
                                           const gchar* signal, GVariant* /*parameters*/,
                                           gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = signal;
  // The signal only prompts a new question, since one host leaving does not mean that none is
  // left. Before the name is held there is nothing to ask about: registering leads to the same
  // question.
  if ((name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") &&
      item->watcher_present_ && item->name_acquired_) {
    item->ask_for_host();
  }
}

// Hosts report finished clicks, not presses and releases, so one event with the button up stands
// for the whole click. At 0,0 with no pointer position to be had, the event keeps 0,0.
void StatusNotifierItem::click(MouseButton button, std::int32_t x, std::int32_t y) {
  TrayEvent event;
  event.kind = TrayEvent::Kind::kClick;
  event.button = button;
  event.state = ButtonState::kUp;
  event.icon_id = event_icon_id_;
  event.position = {x, y};
  // Some hosts (on Wayland, or that do not know where they drew the icon)
  // send 0,0: the pointer is where the user clicked.
  if (x == 0 && y == 0 && handlers_.pointer) {
    if (const auto pointer = handlers_.pointer()) event.position = *pointer;
  }
  // Copies: a handler may end this item.
  const auto on_event = handlers_.on_event;
  const auto on_context_menu = handlers_.on_context_menu;
  // A right click reaches both handlers, the event first. From here on only locals are used, the
  // position included, so the second call does not depend on the item still existing.
  if (on_event) on_event(event);
  if (button == MouseButton::kRight && on_context_menu) on_context_menu(event.position);
}

void StatusNotifierItem::on_method(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                   const gchar* /*path*/, const gchar* /*interface*/,
                                   const gchar* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = method;
  if (name == "Scroll") {
    // Nothing to scroll through.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  MouseButton button{};
  if (name == "Activate") {
    button = MouseButton::kLeft;
  } else if (name == "SecondaryActivate") {
    button = MouseButton::kMiddle;
  } else if (name == "ContextMenu") {
    button = MouseButton::kRight;
  } else {
    // GDBus turns away undeclared methods itself, so this answers one that is declared in the XML
    // but has no branch here. Each invocation must be answered exactly once.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  gint32 x = 0;
  gint32 y = 0;
  // Safe to unpack as two integers: the three methods that get here declare x and y, and GDBus has
  // checked the arguments against that.
  g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: the host must not wait on what the click does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Stays last, because a handler may end the item.
  item->click(button, x, y);
}

// Answers from the model as it is at the time of the read, which is why signals missed while no
// host was there do no lasting harm. GDBus takes over the returned variant.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection* /*connection*/,
                                              const gchar* /*sender*/, const gchar* /*path*/,
                                              const gchar* /*interface*/, const gchar* name,
                                              GError** error, gpointer self) {
  const auto* item = static_cast<StatusNotifierItem*>(self);
  const Model& m = item->model_;
  const std::string property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(m.id.c_str());
  if (property == "Title") return g_variant_new_string(m.title.c_str());
  if (property == "Status") return g_variant_new_string(m.visible ? "Active" : "Passive");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconName") return g_variant_new_string(m.icon_name.c_str());
  if (property == "IconPixmap") {
    // The pixmaps are scaled anew at each read and not kept, so the cost falls on hosts asking for
    // the icon.
    return icon_pixmaps({m.rgba, m.width, m.height},
                        {std::begin(kStatusNotifierIconSizes), std::end(kStatusNotifierIconSizes)});
  }
  if (property == "IconThemePath" || property == "OverlayIconName" ||
      property == "AttentionIconName" || property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
  if (property == "ToolTip") {
    // The fields are icon name, icon pixmaps, title and description. The tooltip text goes in as
    // the title, and the icon name in front is why set_icon_name signals NewToolTip as well.
    return g_variant_new("(s@a(iiay)ss)", m.icon_name.c_str(), no_pixmaps(), m.tooltip.c_str(), "");
  }
  // Tells hosts that a left click should call Activate and not just open the menu.
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  // GDBus expects either a value or an error, so a null answer must come with the error set.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace tallyden::platform
