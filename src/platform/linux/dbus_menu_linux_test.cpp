/*
 * Drives a real DbusMenu over a private bus and compares its replies in their printed GVariant
 * form. The fixture exports the menu on one connection and calls it from another, so requests and
 * answers pass through D-Bus as a host's would. Handler calls are collected in a list, which shows
 * which events got through. The shortcut and label conversions are tested directly, without a bus.
 */
#include "platform/linux/dbus_menu_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/dbus_test_support.h"

namespace tallyden::platform {
namespace {

constexpr const char* kPath = "/MenuBar";
constexpr const char* kInterface = "com.canonical.dbusmenu";

// Takes over the caller's reference and drops it, so a borrowed variant needs an extra one first.
// The printed text includes type notes, such as "uint32 1" or "@av []", where the value alone
// would not show its type. A null prints as "(null)", so it can be compared like the rest.
std::string text_of(GVariant* value) {
  if (value == nullptr) return "(null)";
  gchar* text = g_variant_print(value, TRUE);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  return out;
}

// One item of each sort, numbered 1 to 4 on the bus: plain, separator, disabled with an underscore
// in its label, and one with a shortcut. The expected numbers in the tests depend on this order.
std::vector<MenuItem> tray_items() {
  return {MenuItem{.id = "open", .text = "Open Tallyden"}, MenuItem::separator(),
          MenuItem{.id = "off", .text = "Sign_in", .enabled = false},
          MenuItem{.id = "quit", .text = "Quit Tallyden", .accelerator = "Ctrl+Q"}};
}

class DbusMenuTest : public testing::PrivateBus {
 protected:
  void SetUp() override {
    server_ = connect();
    client_ = connect();
    menu_ = std::make_unique<DbusMenu>(server_, kPath, tray_items(),
                                       [this](const std::string& id) { clicked_.push_back(id); });
    ASSERT_TRUE(menu_->exported());
    // The menu takes no well-known name, so the client addresses the server by its unique one.
    owner_ = g_dbus_connection_get_unique_name(server_);
  }
  void TearDown() override {
    // The menu goes before the bus, since its destructor still uses the server's connection.
    menu_.reset();
    PrivateBus::TearDown();
  }
  std::string ask(const std::string& method, GVariant* parameters, std::string* error = nullptr) {
    return text_of(call(client_, owner_, kPath, kInterface, method, parameters, error));
  }

  GDBusConnection* server_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::string owner_;
  std::unique_ptr<DbusMenu> menu_;
  std::vector<std::string> clicked_;
};

TEST_F(DbusMenuTest, LayoutHoldsTheItemsWithTheirProperties) {
  // A depth of -1 lists every item. The separator has a type but neither label nor enabled state,
  // and the label of item 3 comes back with its underscore doubled.
  EXPECT_EQ(ask("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))),
            "(uint32 1, (0, {'children-display': <'submenu'>}, ["
            "<(1, {'label': <'Open Tallyden'>, 'enabled': <true>}, @av [])>, "
            "<(2, {'type': <'separator'>}, @av [])>, "
            "<(3, {'label': <'Sign__in'>, 'enabled': <false>}, @av [])>, "
            "<(4, {'label': <'Quit Tallyden'>, 'enabled': <true>, "
            "'shortcut': <[['Control', 'q']]>}, @av [])>]))");
  // Depth 0: the root alone; a named property: only that one.
  const char* labels[] = {"label"};
  // The root has no label, so naming that property leaves its dictionary empty as well.
  EXPECT_EQ(ask("GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(labels, 1))),
            "(uint32 1, (0, @a{sv} {}, @av []))");
  // An item can be asked for as the parent; even with depth -1 it has no children to list.
  EXPECT_EQ(ask("GetLayout", g_variant_new("(ii@as)", 4, -1, g_variant_new_strv(labels, 1))),
            "(uint32 1, (4, {'label': <'Quit Tallyden'>}, @av []))");
  std::string error;
  ask("GetLayout", g_variant_new("(ii@as)", 9, -1, g_variant_new_strv(nullptr, 0)), &error);
  EXPECT_NE(error.find("no menu item 9"), std::string::npos) << error;
}

TEST_F(DbusMenuTest, PropertiesOneByOneAndByGroup) {
  const char* names[] = {"label", "shortcut"};
  // Item 7 does not exist and is missing from the reply without an error. Item 1 has no
  // accelerator, so it returns only its label although both properties were named.
  EXPECT_EQ(
      ask("GetGroupProperties",
          g_variant_new("(@ai@as)",
                        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, std::array{1, 4, 7}.data(),
                                                  3, sizeof(gint32)),
                        g_variant_new_strv(names, 2))),
      "([(1, {'label': <'Open Tallyden'>}), "
      "(4, {'label': <'Quit Tallyden'>, 'shortcut': <[['Control', 'q']]>})],)");
  EXPECT_EQ(ask("GetProperty", g_variant_new("(is)", 3, "enabled")), "(<false>,)");
  std::string error;
  // Item 2 exists, but a separator has no label: the error is about the property, not the item.
  ask("GetProperty", g_variant_new("(is)", 2, "label"), &error);
  EXPECT_NE(error.find("no property label"), std::string::npos) << error;

  EXPECT_EQ(text_of(property(client_, owner_, kPath, kInterface, "Version")), "uint32 3");
  EXPECT_EQ(text_of(property(client_, owner_, kPath, kInterface, "Status")), "'normal'");
  EXPECT_EQ(text_of(property(client_, owner_, kPath, kInterface, "TextDirection")), "'ltr'");
}

TEST_F(DbusMenuTest, ClickedEventsReachTheHandlerOnlyForEnabledTextItems) {
  const auto event = [&](int id, const char* name, std::string* error = nullptr) {
    return ask("Event", g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0U), error);
  };
  // All five calls are answered as successes because the items exist. Only the first is a click on
  // an enabled text item, so "quit" is the one id collected.
  EXPECT_EQ(event(4, "clicked"), "()");
  EXPECT_EQ(event(1, "hovered"), "()");
  EXPECT_EQ(event(2, "clicked"), "()");  // separator
  EXPECT_EQ(event(3, "clicked"), "()");  // disabled
  EXPECT_EQ(event(0, "clicked"), "()");  // the root
  std::string error;
  event(12, "clicked", &error);
  EXPECT_NE(error.find("no menu item 12"), std::string::npos) << error;
  EXPECT_EQ(clicked_, std::vector<std::string>{"quit"});

  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&group, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0U);
  g_variant_builder_add(&group, "(isvu)", 8, "clicked", g_variant_new_int32(0), 0U);
  // Item 1 is clicked although 8 is unknown: the call succeeds and reports 8 in its error list.
  EXPECT_EQ(ask("EventGroup", g_variant_new("(a(isvu))", &group)), "([8],)");
  EXPECT_EQ(clicked_, (std::vector<std::string>{"quit", "open"}));

  // The builder was used up by the g_variant_new above, so it must be set up again before more is
  // added.
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&group, "(isvu)", 8, "clicked", g_variant_new_int32(0), 0U);
  ask("EventGroup", g_variant_new("(a(isvu))", &group), &error);
  EXPECT_NE(error.find("no item of the group"), std::string::npos) << error;
}

TEST_F(DbusMenuTest, AboutToShowNeverAsksForAnUpdateAndNamesUnknownItems) {
  EXPECT_EQ(ask("AboutToShow", g_variant_new("(i)", 0)), "(false,)");
  // With four items, 0 (the root) and 1 are known and 5 is not. The first list, of menus needing
  // an update, stays empty.
  EXPECT_EQ(ask("AboutToShowGroup",
                g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32,
                                                                 std::array{0, 1, 5}.data(), 3,
                                                                 sizeof(gint32)))),
            "(@ai [], [5])");
}

TEST_F(DbusMenuTest, NewItemsAreAnnouncedWithTheNextRevision) {
  std::vector<std::string> signals;
  const guint id = g_dbus_connection_signal_subscribe(
      client_, owner_.c_str(), kInterface, "LayoutUpdated", kPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        // The parameters are only lent to the callback and text_of drops a reference, hence the
        // extra one taken here.
        static_cast<std::vector<std::string>*>(data)->push_back(text_of(g_variant_ref(parameters)));
      },
      &signals, nullptr);
  // The subscription has to be in place on the bus before set_items emits, or the signal could be
  // missed.
  settle();
  menu_->set_items({MenuItem{.id = "quit", .text = "Quit"}});
  EXPECT_TRUE(pump_until([&] { return !signals.empty(); }));
  // A menu starts at revision 1, so its first change announces 2; the 0 is the root.
  EXPECT_EQ(signals, std::vector<std::string>{"(uint32 2, 0)"});
  // A depth of 1 is enough to list the items, as they are built with the 0 that remains.
  EXPECT_EQ(ask("GetLayout", g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0))),
            "(uint32 2, (0, {'children-display': <'submenu'>}, "
            "[<(1, {'label': <'Quit'>, 'enabled': <true>}, @av [])>]))");
  // `signals` is a local that the callback writes to, so the subscription must not outlive this
  // test.
  g_dbus_connection_signal_unsubscribe(client_, id);
}

TEST(DbusMenuText, ShortcutsAndLabels) {
  struct Case {
    const char* accelerator;
    const char* shortcut;
  };
  // A single letter is lowered ("Q" gives "q") while "F5" keeps its case. Empty text and "Ctrl+"
  // name no key and give null.
  for (const Case& c : {Case{"Ctrl+Q", "[['Control', 'q']]"},
                        Case{"CmdOrCtrl+Shift+F5", "[['Control', 'Shift', 'F5']]"},
                        Case{"Alt+Super+x", "[['Alt', 'Super', 'x']]"}, Case{"Q", "[['q']]"},
                        Case{"", "(null)"}, Case{"Ctrl+", "(null)"}}) {
    GVariant* v = to_dbusmenu_shortcut(c.accelerator);
    // The result is floating, and text_of drops a reference it expects to own. Null has nothing to
    // sink and is passed on as it is.
    if (v != nullptr) g_variant_ref_sink(v);
    EXPECT_EQ(text_of(v), c.shortcut) << c.accelerator;
  }
  // Each underscore is doubled by itself: one becomes two, and two in a row become four.
  EXPECT_EQ(to_dbusmenu_label("a_b__c"), "a__b____c");
  EXPECT_EQ(to_dbusmenu_label("Quit"), "Quit");
}

}  // namespace
}  // namespace tallyden::platform
