/*
 * Serves a flat list of menu items to D-Bus hosts and passes their clicks back to the program.
 * GDBus hands method calls to on_method, which checks the item numbers, builds replies from the
 * current items and runs the handler through event(). Item numbers are positions in the list plus
 * one, so they hold only until set_items replaces it; the revision, sent with each layout and
 * change signal, tells hosts which list they have read. Replies to click events go out before the
 * handler runs, because the handler may change or end the menu.
 */
#include "platform/linux/dbus_menu_linux.h"

#include <sstream>
#include <utility>

namespace tallyden::platform {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks the arguments of incoming calls against these signatures before on_method sees
// them. The g_variant_get formats there rely on that, so a type changed here must be changed there
// too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  // Parsed once; lives as long as the process, as GDBus expects of it.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Null when the XML did not parse; the constructor then registers nothing.
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// Copies each string, since "&s" only lends a pointer into the array. The result may therefore
// outlive the variant it came from.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

std::vector<std::int32_t> ints_of(GVariant* array) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  gint32 value = 0;
  while (g_variant_iter_next(&iter, "i", &value)) out.push_back(value);
  return out;
}

// Returns a floating variant, which the "@ai" in the callers' g_variant_new takes over. The type
// is given outright, so an empty vector still makes a valid empty "ai".
GVariant* int_array(const std::vector<std::int32_t>& values) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ai"));
  for (const std::int32_t v : values) g_variant_builder_add(&builder, "i", v);
  return g_variant_builder_end(&builder);
}

// An empty list of names stands for all properties, so a host that names none gets everything.
bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

std::string to_dbusmenu_label(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Adds one more underscore before the one copied below: "Sign_in" becomes "Sign__in".
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

GVariant* to_dbusmenu_shortcut(const std::string& accelerator) {
  // A trailing '+' must be caught here, because getline yields no empty last part: "Ctrl+" would
  // split into just "Ctrl" and pass for a key of that name.
  if (accelerator.empty() || accelerator.back() == '+') return nullptr;
  std::vector<std::string> parts;
  std::stringstream in(accelerator);
  std::string part;
  while (std::getline(in, part, '+')) parts.push_back(part);
  if (parts.empty() || parts.back().empty()) return nullptr;
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  // Every part but the last is taken as a modifier, matched by exact spelling; one that matches
  // none of the names is left out. "CmdOrCtrl+Shift+F5" adds "Control" and "Shift" here, and "F5"
  // follows below.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& p = parts[i];
    const char* modifier = nullptr;
    if (p == "Ctrl" || p == "CmdOrCtrl" || p == "Control") {
      modifier = "Control";
    } else if (p == "Shift") {
      modifier = "Shift";
    } else if (p == "Alt") {
      modifier = "Alt";
    } else if (p == "Super") {
      modifier = "Super";
    }
    if (modifier != nullptr) g_variant_builder_add(&keys, "s", modifier);
  }
  const std::string& key = parts.back();
  // A single letter is the key's lower-case keysym name ("q"); longer names
  // ("F5", "Return") are keysym names already.
  const std::string keysym =
      key.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(key[0]))) : key;
  g_variant_builder_add(&keys, "s", keysym.c_str());
  // The outer array could hold several key presses in a row; this one holds a single press with
  // its modifiers.
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
  return g_variant_builder_end(&shortcut);
}

DbusMenu::DbusMenu(GDBusConnection* connection, std::string object_path,
                   std::vector<MenuItem> items, ItemHandler on_item)
    : connection_(connection),
      path_(std::move(object_path)),
      items_(std::move(items)),
      on_item_(std::move(on_item)) {
  static const GDBusInterfaceVTable vtable = {
      &DbusMenu::on_method, &DbusMenu::on_get_property, nullptr, {}};
  GDBusInterfaceInfo* info = interface_info();
  // The menu stays unexported in this case: registration_ remains 0, which exported() reports as
  // false.
  if (connection_ == nullptr || info == nullptr) return;
  g_object_ref(connection_);
  // Both callbacks get `this` as their user data, so the menu must keep its address while
  // registered; the class cannot be copied. A failed registration returns 0, and its error is not
  // kept.
  registration_ = g_dbus_connection_register_object(connection_, path_.c_str(), info, &vtable, this,
                                                    nullptr, nullptr);
}

DbusMenu::~DbusMenu() {
  if (connection_ == nullptr) return;
  // Unregistered while the connection is still held, so that no further call is dispatched to a
  // menu that is going away.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  g_object_unref(connection_);
}

void DbusMenu::set_items(std::vector<MenuItem> items) {
  // The new items and revision are in place before the signal goes out, so a host that reads the
  // layout at once gets the list the signal speaks of.
  items_ = std::move(items);
  ++revision_;
  if (registration_ == 0) return;
  // No destination is named, so every subscribed host hears it. Parent 0 is the root: the whole
  // layout is to be read again.
  g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

bool DbusMenu::known(std::int32_t id) const {
  // The upper bound is inclusive because numbering starts at 1: with four items, 0 to 4 are known
  // and 5 is not.
  return id >= 0 && static_cast<std::size_t>(id) <= items_.size();
}

// The caller must have checked `id` with known(), as it is used as an index here without a test.
// The result is floating, for the caller to sink or to place in another variant.
GVariant* DbusMenu::properties(std::int32_t id, const std::vector<std::string>& names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&builder);
  }
  const MenuItem& item = items_[static_cast<std::size_t>(id) - 1];
  // A separator carries its type alone: asked for its label, it gives an empty dictionary, which
  // GetProperty turns into an error.
  if (item.kind == MenuItem::Kind::kSeparator) {
    if (wanted(names, "type")) {
      g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
    }
    return g_variant_builder_end(&builder);
  }
  // Defaults ("standard", visible) are left out, as the interface allows.
  if (wanted(names, "label")) {
    g_variant_builder_add(&builder, "{sv}", "label",
                          g_variant_new_string(to_dbusmenu_label(item.text).c_str()));
  }
  if (wanted(names, "enabled")) {
    g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  }
  // Left out both when the item has no accelerator and when its text names no key.
  if (item.accelerator && wanted(names, "shortcut")) {
    if (GVariant* shortcut = to_dbusmenu_shortcut(*item.accelerator)) {
      g_variant_builder_add(&builder, "{sv}", "shortcut", shortcut);
    }
  }
  return g_variant_builder_end(&builder);
}

// Builds one node and, for the root, its children by calling itself once per item. A depth of 1
// reaches the items with 0; a depth of -1 counts down to -2 and so never meets the 0 that stops
// it. Items have no children of their own, so the recursion ends after one level.
GVariant* DbusMenu::layout(std::int32_t id, std::int32_t depth,
                           const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children; a depth of 0 asks for none, -1 for all.
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      g_variant_builder_add(&children, "v",
                            layout(static_cast<std::int32_t>(i + 1), depth - 1, names));
    }
  }
  // "@a{sv}" takes over the finished dictionary, while "av" ends and consumes the builder behind
  // the pointer.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

// The result says only whether the item exists. An event that runs nothing, such as a hover or a
// click on a disabled item, still returns true.
bool DbusMenu::event(std::int32_t id, const std::string& event_id) {
  if (!known(id)) return false;
  if (id == 0 || event_id != "clicked") return true;
  const MenuItem& item = items_[static_cast<std::size_t>(id) - 1];
  if (item.kind != MenuItem::Kind::kText || !item.enabled || !on_item_) return true;
  // A copy: the handler may replace the items or end this menu.
  ItemHandler handler = on_item_;
  // `item` refers into items_, which the handler may replace, so the id is copied as well. Nothing
  // after the handler call touches a member.
  const std::string item_id = item.id;
  handler(item_id);
  return true;
}

// Each branch must answer the invocation exactly once, on its error paths too, or the host is left
// waiting or the invocation is used after it was given up.
void DbusMenu::on_method(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                         const gchar* /*path*/, const gchar* /*interface*/, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* menu = static_cast<DbusMenu*>(self);
  const std::string name = method;
  // Answers with an error; `return invalid(id)` therefore both replies and leaves the method.
  const auto invalid = [&](std::int32_t id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
  };
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* names = nullptr;
    // "@as" hands over a reference of its own. It is dropped as soon as the names are copied,
    // before the early return below can skip it.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const auto wanted_names = strings_of(names);
    g_variant_unref(names);
    if (!menu->known(parent)) return invalid(parent);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", menu->revision_,
                                                        menu->layout(parent, depth, wanted_names)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    const auto wanted_names = strings_of(names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    std::vector<std::int32_t> list = ints_of(ids);
    // An empty list asks for every item.
    if (list.empty()) {
      // Runs to size() inclusive, so the root is listed as 0 and the last item is too.
      for (std::size_t i = 0; i <= menu->items_.size(); ++i) {
        list.push_back(static_cast<std::int32_t>(i));
      }
    }
    for (const std::int32_t id : list) {
      // Unknown ids are dropped without an error: asked for 1, 4 and 7 of four items, the reply
      // holds 1 and 4.
      if (!menu->known(id)) continue;
      g_variant_builder_add(&out, "(i@a{sv})", id, menu->properties(id, wanted_names));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!menu->known(id)) return invalid(id);
    // The dictionary is floating and goes into no other variant here, so it is sunk to be owned.
    // The value looked up has its own reference and outlives it.
    GVariant* all = g_variant_ref_sink(menu->properties(id, {property}));
    GVariant* value = g_variant_lookup_value(all, property, nullptr);
    g_variant_unref(all);
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "item %d has no property %s", id, property);
      return;
    }
    // "v" takes a reference of its own, so the one from the lookup is still ours to drop.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
    // The text is borrowed from the parameters, which may go with the invocation once it is
    // answered; the copy is what event() reads afterwards.
    const std::string event = event_id;
    if (!menu->known(id)) return invalid(id);
    // Answered first: the handler may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    menu->event(id, event);
  } else if (name == "EventGroup") {
    GVariant* events = nullptr;
    g_variant_get(parameters, "(@a(isvu))", &events);
    // The events are copied out first, because the handlers run only after `events` is released
    // and the reply sent.
    std::vector<std::pair<std::int32_t, std::string>> list;
    std::vector<std::int32_t> errors;
    GVariantIter iter;
    g_variant_iter_init(&iter, events);
    gint32 id = 0;
    const gchar* event_id = nullptr;
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (menu->known(id)) {
        list.emplace_back(id, event_id);
      } else {
        errors.push_back(id);
      }
    }
    // The call fails only when the group has entries and none is known. A mixed group succeeds and
    // lists the unknown ids; an empty group gets an empty list.
    const bool none = list.empty() && !errors.empty();
    g_variant_unref(events);
    if (none) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no item of the group exists");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", int_array(errors)));
    for (const auto& [item, event] : list) {
      // The ids were checked before any handler ran. A handler may since have set a shorter list,
      // so event() can still find an id unknown, and the rest of the group is then dropped.
      if (!menu->event(item, event)) break;
    }
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!menu->known(id)) return invalid(id);
    // The items never change as the menu opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<std::int32_t> errors;
    for (const std::int32_t id : ints_of(ids)) {
      if (!menu->known(id)) errors.push_back(id);
    }
    g_variant_unref(ids);
    // The first list, the menus to be read again, is always empty; the second names the unknown
    // ids.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", int_array({}), int_array(errors)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// Uses no menu state, as all four properties are fixed. GDBus expects a null result to come with
// `error` set, as at the end.
GVariant* DbusMenu::on_get_property(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                    const gchar* /*path*/, const gchar* /*interface*/,
                                    const gchar* name, GError** error, gpointer /*self*/) {
  const std::string property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace tallyden::platform
