// A flat menu served over D-Bus with the com.canonical.dbusmenu interface
// (version 3), which StatusNotifierItem hosts read to draw an item's menu
// themselves. Items are numbered from 1 in their order; 0 is the root.
//
//   DbusMenu menu(connection, "/MenuBar", items, [](const std::string& id) { ... });
//   if (!menu.exported()) ...;                   // the path was taken
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallyden::platform {

class DbusMenu {
 public:
  using ItemHandler = std::function<void(const std::string& item_id)>;

  DbusMenu(GDBusConnection* connection, std::string object_path, std::vector<MenuItem> items,
           ItemHandler on_item);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  [[nodiscard]] bool exported() const { return registration_ != 0; }
  [[nodiscard]] const std::string& object_path() const { return path_; }
  [[nodiscard]] std::uint32_t revision() const { return revision_; }

  // Replaces the items; hosts are told to read the layout again.
  void set_items(std::vector<MenuItem> items);

 private:
  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender,
                                   const gchar* path, const gchar* interface, const gchar* name,
                                   GError** error, gpointer self);

  [[nodiscard]] bool known(std::int32_t id) const;
  // The properties of item `id` (0: the root) limited to `names` (all when empty).
  [[nodiscard]] GVariant* properties(std::int32_t id, const std::vector<std::string>& names) const;
  [[nodiscard]] GVariant* layout(std::int32_t id, std::int32_t depth,
                                 const std::vector<std::string>& names) const;
  // Runs the handler of a "clicked" event; false when `id` names no item.
  bool event(std::int32_t id, const std::string& event_id);

  GDBusConnection* connection_;
  std::string path_;
  std::vector<MenuItem> items_;
  ItemHandler on_item_;
  std::uint32_t revision_ = 1;
  guint registration_ = 0;
};

// "Ctrl+Q" -> [["Control", "q"]], the dbusmenu form of a shortcut; null when
// the text names no key.
GVariant* to_dbusmenu_shortcut(const std::string& accelerator);

// The label with its underscores doubled: dbusmenu reads "_" as a mnemonic.
std::string to_dbusmenu_label(const std::string& text);

}  // namespace tallyden::platform
