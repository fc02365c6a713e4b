/*
 * Plays both ends of the tray protocol in one process: the item lives on one connection, the tests
 * read and call it from a second, and a fake watcher can come and go on a third. The item's
 * handlers append to vectors in the fixture, so a test acts, pumps until a vector has grown, then
 * compares the whole history. Bus names and signals arrive asynchronously, which is why waits
 * stand between setup, action and check. Variants are compared as printed text, types included.
 */
#include "platform/linux/status_notifier_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/dbus_test_support.h"

namespace tallyden::platform {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";

// A StatusNotifierWatcher as panels serve it: takes registrations, tells
// whether a host is there, and goes away with its connection.
class FakeWatcher {
 public:
  // The object is registered before the name is requested, so that whoever sees the name appear
  // can call it straight away. The name itself is granted later, from the main loop; tests that
  // need the watcher to be there first call settle() after constructing it.
  FakeWatcher(GDBusConnection* connection, bool host) : connection_(connection), host_(host) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
          <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
          <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
          <signal name="StatusNotifierHostRegistered"/>
        </interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          // "&s" borrows the string from `parameters`, so it is copied into `registered` before
          // the invocation is answered. Duplicates are kept, which lets a test see an item that
          // registers twice.
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<FakeWatcher*>(self)->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer self) -> GVariant* {
          auto* w = static_cast<FakeWatcher*>(self);
          // One getter serves both readable properties. Whatever is not the host flag falls
          // through to the list of items, so a new property in the XML needs its own branch here.
          if (std::string(name) == "IsStatusNotifierHostRegistered") {
            return g_variant_new_boolean(w->host_);
          }
          std::vector<const char*> items;
          for (const auto& r : w->registered) items.push_back(r.c_str());
          // The length is passed explicitly because `items` has no terminating null.
          // g_variant_new_strv copies the strings, so the temporary pointer vector may go out of
          // scope.
          return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  ~FakeWatcher() { g_bus_unown_name(owner_); }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  void host_arrives() {
    // The flag changes before the signal goes out: an item that reacts by reading
    // IsStatusNotifierHostRegistered must find true.
    host_ = true;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
  }

  // The service names in order of arrival. Each fake starts with an empty list, so an entry here
  // shows a registration with this watcher and not with an earlier one.
  std::vector<std::string> registered;

 private:
  GDBusConnection* connection_;
  bool host_;
  guint owner_ = 0;
};

// A 32 x 32 image of one colour: every size scales to the same pixels.
constexpr std::array<std::uint8_t, 4> kPixel = {10, 20, 30, 200};
// The pixels as R, G, B, A without row padding: 32 * 32 * 4 = 4096 bytes, which has to agree with
// the width and height given to the model.
std::vector<std::uint8_t> plain_image() {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 32 * 32; ++i) out.insert(out.end(), kPixel.begin(), kPixel.end());
  return out;
}

// Consumes one reference to `value`, so a caller that merely borrows a variant must add one first.
// Type annotations are on, hence "uint32 3" and "@a(iiay) []" in the expectations; strings and
// booleans print bare. A null variant becomes "(null)", so it shows up as a failed comparison
// instead of a crash.
std::string text_of(GVariant* value) {
  if (value == nullptr) return "(null)";
  gchar* text = g_variant_print(value, TRUE);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  return out;
}

class StatusNotifierItemTest : public testing::PrivateBus {
 protected:
  void SetUp() override {
    app_ = connect();
    host_ = connect();
  }
  void TearDown() override {
    // The item goes first, while the watcher and the connections still exist; the base class is
    // torn down last.
    item_.reset();
    watcher_.reset();
    PrivateBus::TearDown();
  }

  // Returns once the bus itself reports an owner for the item's name, since the name is acquired
  // asynchronously and a call made earlier would find nobody. `pointer` is what the item is told
  // when it asks for the pointer position; by default there is no answer.
  void start_item(std::optional<Point> pointer = std::nullopt) {
    StatusNotifierItem::Model model{
        .id = "com.tallyden.desktop",
        .title = "Tallyden",
        .tooltip = "Tallyden",
        .icon_name = "com.tallyden.desktop",
        .rgba = plain_image(),
        .width = 32,
        .height = 32,
        .menu = {MenuItem{.id = "quit", .text = "Quit Tallyden"}},
    };
    StatusNotifierItem::Handlers handlers{
        .on_event = [this](const TrayEvent& e) { events_.push_back(e); },
        .on_context_menu = [this](Point at) { menus_.push_back(at); },
        .on_menu_item = [this](const std::string& id) { items_.push_back(id); },
        .on_hosted = [this](bool hosted) { hosted_.push_back(hosted); },
        .pointer = [pointer] { return pointer; },
    };
    // "tray-1" is the id that comes back as `icon_id` in each click the item reports.
    item_ =
        std::make_unique<StatusNotifierItem>(app_, std::move(model), std::move(handlers), "tray-1");
    ASSERT_TRUE(item_->exported());
    const std::string name = item_->bus_name();
    ASSERT_TRUE(pump_until([&] {
      return text_of(call(host_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", name.c_str()))) == "(true,)";
    }));
  }

  std::string item_property(const std::string& name) {
    return text_of(property(host_, item_->bus_name(), kItemPath, kItemInterface, name));
  }
  std::string item_call(const std::string& method, GVariant* parameters) {
    return text_of(call(host_, item_->bus_name(), kItemPath, kItemInterface, method, parameters));
  }

  GDBusConnection* app_ = nullptr;
  GDBusConnection* host_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<FakeWatcher> watcher_;
  std::vector<TrayEvent> events_;
  std::vector<Point> menus_;
  std::vector<std::string> items_;
  // The full sequence of on_hosted calls. Tests compare its size as well as its last value, so a
  // repeated answer fails them too.
  std::vector<bool> hosted_;
};

TEST_F(StatusNotifierItemTest, PropertiesDescribeTheItem) {
  start_item();
  // The name is built from the process id and a number. That number is matched by pattern because
  // it depends on how many items the process has made before.
  EXPECT_TRUE(std::regex_match(item_->bus_name(), std::regex("org\\.kde\\.StatusNotifierItem-" +
                                                             std::to_string(getpid()) + "-[0-9]+")))
      << item_->bus_name();
  // With no watcher on the bus the first answer is still given, as false, so this wait ends.
  ASSERT_TRUE(pump_until([&] { return !hosted_.empty(); }));
  struct Case {
    const char* name;
    const char* value;
  };
  // ToolTip is (icon name, pixmaps, title, text): the model's tooltip goes into the title field
  // and the text stays empty. Empty arrays print with their type because nothing else would tell
  // it.
  for (const Case& c : {Case{"Category", "'ApplicationStatus'"},
                        Case{"Id", "'com.tallyden.desktop'"}, Case{"Title", "'Tallyden'"},
                        Case{"Status", "'Active'"}, Case{"IconName", "'com.tallyden.desktop'"},
                        Case{"ItemIsMenu", "false"}, Case{"Menu", "objectpath '/MenuBar'"},
                        Case{"ToolTip", "('com.tallyden.desktop', @a(iiay) [], 'Tallyden', '')"},
                        Case{"AttentionIconPixmap", "@a(iiay) []"}}) {
    EXPECT_EQ(item_property(c.name), c.value) << c.name;
  }
  // The menu is served beside the item.
  EXPECT_EQ(
      text_of(property(host_, item_->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Version")),
      "uint32 3");
}

TEST_F(StatusNotifierItemTest, IconPixmapsComeInEverySizeAsNetworkOrderArgb) {
  start_item();
  GVariant* pixmaps = property(host_, item_->bus_name(), kItemPath, kItemInterface, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  std::vector<int> sizes;
  GVariantIter iter;
  g_variant_iter_init(&iter, pixmaps);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* data = nullptr;
  // "@ay" hands out a new reference for each image, released at the end of the loop body. The
  // source is 32 x 32, so 16, 22 and 24 are scaled down and 48 is scaled up.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &data)) {
    sizes.push_back(width);
    EXPECT_EQ(width, height);
    gsize length = 0;
    const auto* bytes =
        static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &length, 1));
    // Four bytes per pixel and no padding, so the 16 x 16 image has 1024 bytes. The loop below
    // then looks at the first pixel and, at length - 4, the last one.
    ASSERT_EQ(length, static_cast<gsize>(width * height * 4)) << width;
    // A, R, G, B: the scaled sizes keep the colour (give or take rounding).
    for (const gsize at : {gsize{0}, length - 4}) {
      EXPECT_NEAR(bytes[at], kPixel[3], 1) << width;
      EXPECT_NEAR(bytes[at + 1], kPixel[0], 1) << width;
      EXPECT_NEAR(bytes[at + 2], kPixel[1], 1) << width;
      EXPECT_NEAR(bytes[at + 3], kPixel[2], 1) << width;
    }
    g_variant_unref(data);
  }
  g_variant_unref(pixmaps);
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));
}

TEST(StatusNotifierPixels, ArgbInNetworkOrderAndMalformedImages) {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two pixels in one row: 1, 2, 3, 4 is R, G, B, A and becomes 4, 1, 2, 3.
  EXPECT_EQ(to_network_argb({rgba, 2, 1}), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  // Three pixels need 12 bytes and there are 8, so the result is empty instead of a partial image.
  EXPECT_TRUE(to_network_argb({rgba, 3, 1}).empty());
  // A 3 x 3 image would need 36 bytes. The answer is still a valid variant, an array without
  // elements, and ref_sink makes a floating reference ours so that the unref below releases it.
  GVariant* none = g_variant_ref_sink(icon_pixmaps({rgba, 3, 3}, {16}));
  EXPECT_EQ(g_variant_n_children(none), 0U);
  g_variant_unref(none);
}

TEST_F(StatusNotifierItemTest, ClicksBecomeTrayEventsAtTheHostsPositionOrThePointers) {
  start_item(Point{700, 1050});
  struct Case {
    const char* method;
    std::int32_t x, y;
    MouseButton button;
    Point at;
  };
  const Case cases[] = {
      {"Activate", 1800, 1060, MouseButton::kLeft, {1800, 1060}},
      {"Activate", 0, 0, MouseButton::kLeft, {700, 1050}},
      {"SecondaryActivate", 5, 6, MouseButton::kMiddle, {5, 6}},
      {"ContextMenu", 40, 30, MouseButton::kRight, {40, 30}},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the size check means one event per call. `menus_` is left to
    // accumulate over all four cases, which is what the check after the loop relies on.
    events_.clear();
    EXPECT_EQ(item_call(c.method, g_variant_new("(ii)", c.x, c.y)), "()") << c.method;
    // Nothing is pumped between the reply and this check: the click must have reached the handler
    // by the time the host has its answer.
    ASSERT_EQ(events_.size(), 1U) << c.method;
    EXPECT_EQ(events_[0].kind, TrayEvent::Kind::kClick);
    EXPECT_EQ(events_[0].button, c.button) << c.method;
    EXPECT_EQ(events_[0].state, ButtonState::kUp);
    EXPECT_EQ(events_[0].position, c.at) << c.method << ' ' << c.x;
    EXPECT_EQ(events_[0].icon_id, "tray-1");
  }
  // Only ContextMenu asks the item to show its own menu.
  EXPECT_EQ(menus_, (std::vector<Point>{Point{40, 30}}));
  EXPECT_EQ(item_call("Scroll", g_variant_new("(is)", 1, "vertical")), "()");

  // The dbusmenu's clicks reach the menu handler.
  EXPECT_EQ(text_of(call(host_, item_->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0U))),
            "()");
  // Id 1 in the call above is the first entry of the model's menu; the handler receives that
  // entry's own string id, not the number.
  EXPECT_EQ(items_, std::vector<std::string>{"quit"});
}

// The item's signals as the host hears them ("NewStatus('Active',)").
struct HeardSignals {
  // Subscribes to every signal of the item's interface by passing no member name. The address of
  // `heard` is handed to the subscription, so this object must stay where it is until the
  // destructor unsubscribes.
  HeardSignals(GDBusConnection* host, const std::string& item) : host_(host) {
    id_ = g_dbus_connection_signal_subscribe(
        host, item.c_str(), kItemInterface, nullptr, kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
           GVariant* parameters, gpointer data) {
          // The callback merely borrows `parameters`, and text_of gives up a reference, so one is
          // added. A signal without arguments is recorded as "NewTitle()".
          static_cast<std::vector<std::string>*>(data)->push_back(
              std::string(name) + text_of(g_variant_ref(parameters)));
        },
        &heard, nullptr);
  }
  ~HeardSignals() { g_dbus_connection_signal_unsubscribe(host_, id_); }
  HeardSignals(const HeardSignals&) = delete;
  HeardSignals& operator=(const HeardSignals&) = delete;
  std::vector<std::string> heard;

 private:
  GDBusConnection* host_;
  guint id_ = 0;
};

TEST_F(StatusNotifierItemTest, ChangesAreSignalledAndRead) {
  // The watcher starts without a host so that the listener can subscribe before the item has
  // anything to announce. The burst sent on the host's arrival is then awaited and cleared,
  // leaving just the signals of the setters below.
  watcher_ = std::make_unique<FakeWatcher>(connect(), false);
  settle();
  start_item();
  HeardSignals host(host_, item_->bus_name());
  settle();
  watcher_->host_arrives();
  ASSERT_TRUE(pump_until([&] { return host.heard.size() >= 4; }));  // what it heard on coming
  settle();
  host.heard.clear();
  std::vector<std::string>& signals = host.heard;
  item_->set_tooltip("Design — 0:12");
  item_->set_tooltip("Design — 0:12");  // unchanged: no signal
  item_->set_title("Tallyden 2");
  item_->set_visible(false);
  // One setter, two signals: the icon name is also the first field of ToolTip, so that property
  // changes with it.
  item_->set_icon_name("");
  item_->set_visible(true);
  // Six signals are the minimum to wait for; settling afterwards gives a surplus one time to
  // arrive and fail the comparison.
  ASSERT_TRUE(pump_until([&] { return signals.size() >= 6; })) << signals.size();
  settle();
  EXPECT_EQ(signals,
            (std::vector<std::string>{"NewToolTip()", "NewTitle()", "NewStatus('Passive',)",
                                      "NewIcon()", "NewToolTip()", "NewStatus('Active',)"}));
  EXPECT_EQ(item_property("ToolTip"), "('', @a(iiay) [], 'Design — 0:12', '')");
  EXPECT_EQ(item_property("Title"), "'Tallyden 2'");
  EXPECT_EQ(item_property("IconName"), "''");
  item_->set_visible(false);
  EXPECT_EQ(item_property("Status"), "'Passive'");
}

// A running timer changes the tooltip every second: no signal goes out while
// no host shows the item, and one that comes hears each property changed.
TEST_F(StatusNotifierItemTest, NothingIsSignalledUntilAHostShowsTheItem) {
  watcher_ = std::make_unique<FakeWatcher>(connect(), false);
  settle();
  start_item();
  ASSERT_TRUE(pump_until([&] { return !hosted_.empty(); }));
  HeardSignals host(host_, item_->bus_name());
  settle();
  item_->set_tooltip("Design — 0:12");
  item_->set_visible(false);
  settle();
  EXPECT_EQ(host.heard, std::vector<std::string>{});
  // Silence does not mean stale data: a reader gets the new tooltip even though no signal
  // announced it.
  EXPECT_EQ(item_property("ToolTip"), "('com.tallyden.desktop', @a(iiay) [], 'Design — 0:12', '')");

  watcher_->host_arrives();
  ASSERT_TRUE(pump_until([&] { return host.heard.size() >= 4; })) << host.heard.size();
  settle();
  // One signal per property, however many changes came before, and the status carries the current
  // value: Passive, since the item was hidden in the meantime.
  EXPECT_EQ(host.heard, (std::vector<std::string>{"NewTitle()", "NewIcon()", "NewToolTip()",
                                                  "NewStatus('Passive',)"}));
}

TEST_F(StatusNotifierItemTest, FollowsTheWatcherAsItComesAndGoes) {
  start_item();
  // No watcher: not hosted, said once.
  ASSERT_TRUE(pump_until([&] { return !hosted_.empty(); }));
  EXPECT_EQ(hosted_, std::vector<bool>{false});

  // A panel starts: the item registers with its bus name.
  GDBusConnection* panel = connect();
  watcher_ = std::make_unique<FakeWatcher>(panel, true);
  ASSERT_TRUE(pump_until([&] { return hosted_.size() == 2; }));
  EXPECT_EQ(hosted_.back(), true);
  // Exactly one entry: the item registers once per appearance of the watcher.
  EXPECT_EQ(watcher_->registered, std::vector<std::string>{item_->bus_name()});
  EXPECT_TRUE(item_->hosted());

  // The panel goes away (its connection closes) and comes back.
  watcher_.reset();
  // Closing the connection makes the bus drop whatever it owned, as when a panel process ends.
  g_dbus_connection_close_sync(panel, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return hosted_.size() == 3; }));
  EXPECT_EQ(hosted_.back(), false);
  // A new connection and a new fake, so its list can hold the item's name only if the item
  // registered again.
  watcher_ = std::make_unique<FakeWatcher>(connect(), true);
  ASSERT_TRUE(pump_until([&] { return hosted_.size() == 4; }));
  EXPECT_EQ(hosted_.back(), true);
  EXPECT_EQ(watcher_->registered, std::vector<std::string>{item_->bus_name()});
}

TEST_F(StatusNotifierItemTest, AWatcherWithoutHostShowsNothingUntilAHostArrives) {
  watcher_ = std::make_unique<FakeWatcher>(connect(), false);
  settle();
  start_item();
  ASSERT_TRUE(pump_until([&] { return !hosted_.empty(); }));
  EXPECT_EQ(hosted_, std::vector<bool>{false});
  // The watcher already holds the registration when the item answers false: being accepted is not
  // enough to count as hosted.
  EXPECT_EQ(watcher_->registered, std::vector<std::string>{item_->bus_name()});
  watcher_->host_arrives();
  // The host's signal alone turns the answer to true.
  ASSERT_TRUE(pump_until([&] { return hosted_.size() == 2; }));
  EXPECT_EQ(hosted_.back(), true);
}

}  // namespace
}  // namespace tallyden::platform
