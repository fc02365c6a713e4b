// The accessibility bus's answer, from a test double of its launcher served
// over D-Bus on a private bus, and the choice made from it.
#include "platform/linux/accessibility_linux.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "platform/linux/dbus_test_support.h"

namespace tallyden::platform {
namespace {

// org.a11y.Bus as at-spi's bus launcher serves it: the status as properties.
// Without `status_interface` it answers for another interface only.
class FakeLauncher {
 public:
  FakeLauncher(GDBusConnection* connection, bool enabled, bool screen_reader,
               bool status_interface = true)
      : connection_(connection), enabled_(enabled), screen_reader_(screen_reader) {
    // Parsed once and shared by every launcher in the process. The order in the XML matters: the
    // constructor picks an interface by its index.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.a11y.Status">
             <property name="IsEnabled" type="b" access="readwrite"/>
             <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
           </interface>
           <interface name="org.a11y.Bus">
             <method name="GetAddress"><arg type="s" direction="out"/></method>
           </interface></node>)",
        nullptr);
    // Only the property getter is filled in. GDBus answers GetAll itself by calling it once for
    // each readable property.
    static const GDBusInterfaceVTable vtable = {
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer self) -> GVariant* {
          auto* launcher = static_cast<FakeLauncher*>(self);
          // The served interface has just two properties, so a name other than IsEnabled can only
          // be ScreenReaderEnabled.
          const bool on =
              std::string(name) == "IsEnabled" ? launcher->enabled_ : launcher->screen_reader_;
          return g_variant_new_boolean(on ? TRUE : FALSE);
        },
        nullptr,
        {}};
    // Index 0 is org.a11y.Status and 1 is org.a11y.Bus. With the second, the name has an owner but
    // the status question fails.
    object_ = g_dbus_connection_register_object(connection_, "/org/a11y/bus",
                                                node->interfaces[status_interface ? 0 : 1], &vtable,
                                                this, nullptr, nullptr);
    // The object is registered before the name is requested, so a caller that finds the name also
    // finds the object.
    owner_ = g_bus_own_name_on_connection(connection_, "org.a11y.Bus", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakeLauncher() {
    // The getter receives `this` as a bare pointer, so the object must leave the connection before
    // the launcher is gone.
    g_dbus_connection_unregister_object(connection_, object_);
    g_bus_unown_name(owner_);
  }
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

 private:
  GDBusConnection* connection_;
  bool enabled_;
  bool screen_reader_;
  guint object_ = 0;
  guint owner_ = 0;
};

class AccessibilityTest : public testing::PrivateBus {
 protected:
  // The question blocks its thread; the launcher answers from this one.
  std::optional<AccessibilityStatus> ask() {
    GDBusConnection* session = connect();
    // Were the question asked on this thread, the launcher could not answer while it waited, and
    // the call would run into its time-out.
    auto answer =
        std::async(std::launch::async, [session] { return accessibility_status(session); });
    // A wait of zero seconds only polls, which leaves this thread free to dispatch the launcher's
    // answer between checks.
    EXPECT_TRUE(pump_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }
};

TEST_F(AccessibilityTest, ThePageJoinsTheBusOnlyWhenAssistiveTechnologyIsOn) {
  struct Case {
    const char* name;
    bool enabled;
    bool screen_reader;
    bool needed;
  };
  for (const Case& c :
       {Case{"nothing on", false, false, false}, Case{"accessibility on", true, false, true},
        Case{"a screen reader on", false, true, true}}) {
    // Lives for one round: its destructor gives the name up, so the next case can own it with
    // other values.
    FakeLauncher launcher(connect(), c.enabled, c.screen_reader);
    settle();
    const std::optional<AccessibilityStatus> status = ask();
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_TRUE(status->bus_running) << c.name;
    EXPECT_EQ(page_needs_accessibility(status), c.needed) << c.name;
  }
}

// A missing owner is an answer, not a failure: the status has a value, with bus_running false, and
// the page stays off the bus.
TEST_F(AccessibilityTest, NoLauncherMeansNothingListens) {
  const std::optional<AccessibilityStatus> status = ask();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->bus_running);
  EXPECT_FALSE(page_needs_accessibility(status));
}

TEST_F(AccessibilityTest, AnUnansweredQuestionKeepsThePageReadable) {
  // A launcher that does not know the status interface: no answer to go by.
  FakeLauncher launcher(connect(), false, false, /*status_interface=*/false);
  settle();
  const std::optional<AccessibilityStatus> status = ask();
  // The error here is not one of the two that mean "no owner", so the result is empty instead of
  // bus_running = false, and the choice turns out the other way.
  EXPECT_FALSE(status.has_value());
  EXPECT_TRUE(page_needs_accessibility(status));
  EXPECT_FALSE(accessibility_status(nullptr).has_value()) << "no session bus";
}

}  // namespace
}  // namespace tallyden::platform
