// Mutter's idle monitor against a test double served over D-Bus on a private
// bus (GDBus in the test): no Mutter runs headless here.
#include "platform/linux/idle_monitor_linux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/dbus_test_support.h"

namespace tallyden::platform {
namespace {

// org.gnome.Mutter.IdleMonitor as GNOME Shell's compositor serves it: the
// figure on request, watches by id, WatchFired when one fires.
class FakeMutter {
 public:
  explicit FakeMutter(GDBusConnection* connection) : connection_(connection) {
    // Parsed once and kept for the whole process, since each test registers the same interface.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
          <method name="GetIdletime"><arg type="t" direction="out"/></method>
          <method name="AddIdleWatch"><arg type="t" direction="in"/>
                                      <arg type="u" direction="out"/></method>
          <method name="AddUserActiveWatch"><arg type="u" direction="out"/></method>
          <method name="RemoveWatch"><arg type="u" direction="in"/></method>
          <signal name="WatchFired"><arg type="u"/></signal>
        </interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          // Handlers run while the test pumps the main context, on the test's own thread, so the
          // fields need no lock.
          auto* m = static_cast<FakeMutter*>(self);
          const std::string name = method;
          m->calls.push_back(name);
          if (name == "GetIdletime") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", m->idletime));
          } else if (name == "AddIdleWatch") {
            g_variant_get(parameters, "(t)", &m->idle_interval);
            // Ids start at 1 and are shared by both kinds of watch; zero therefore means that the
            // monitor has not asked yet, which the tests wait on.
            m->idle_watch = ++m->next_id;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", m->idle_watch));
          } else if (name == "AddUserActiveWatch") {
            m->active_watch = ++m->next_id;
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", m->active_watch));
          } else {
            // RemoveWatch ends up here and gets an empty reply; the fake keeps its ids as they
            // are.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(connection_, "/org/gnome/Mutter/IdleMonitor/Core",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is requested after the object is registered, so a caller that finds the name also
    // finds the object.
    owner_ = g_bus_own_name_on_connection(connection_, "org.gnome.Mutter.IdleMonitor",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  ~FakeMutter() {
    g_dbus_connection_unregister_object(connection_, object_);
    g_bus_unown_name(owner_);
  }
  FakeMutter(const FakeMutter&) = delete;
  FakeMutter& operator=(const FakeMutter&) = delete;

  // Sent without a destination, as a broadcast that reaches connections subscribed to it. The fake
  // does not check the id, which lets a test send one that was never handed out.
  void fire(std::uint32_t id) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/gnome/Mutter/IdleMonitor/Core",
                                  "org.gnome.Mutter.IdleMonitor", "WatchFired",
                                  g_variant_new("(u)", id), nullptr);
  }

  guint64 idletime = 0;
  guint64 idle_interval = 0;
  std::uint32_t idle_watch = 0;
  std::uint32_t active_watch = 0;
  std::uint32_t next_id = 0;
  std::vector<std::string> calls;

 private:
  GDBusConnection* connection_;
  guint object_ = 0;
  guint owner_ = 0;
};

class MutterIdleMonitorTest : public testing::PrivateBus {
 protected:
  std::int64_t now = 1'000'000;
  // Time moves only when a test changes now, which makes exact figures possible however long the
  // bus takes.
  IdleClock clock = [this] { return now; };
};

TEST_F(MutterIdleMonitorTest, StartsFromTheCompositorsFigureAndCountsOn) {
  FakeMutter mutter(connect());
  mutter.idletime = 5000;
  // The name request went out on this first connection, the one settle() uses, so the daemon has
  // handled it before the monitor's query. Otherwise that query could find no owner and the source
  // would become unavailable.
  settle();
  MutterIdleMonitor monitor(connect(), clock);
  // The constructor only sends its query; the reply cannot be handled until the main context runs.
  EXPECT_EQ(monitor.idle_ms(), std::nullopt) << "no figure before the compositor answers";
  // Both watches are expected because the seed is above zero. They are requested after the first
  // reply was processed, so the state and figure can be checked right away.
  ASSERT_TRUE(pump_until([&] { return mutter.idle_watch != 0 && mutter.active_watch != 0; }));
  EXPECT_EQ(monitor.state(), IdleSourceState::kAvailable);
  EXPECT_EQ(monitor.idle_ms(), 5000U);
  now += 2000;
  // The start was stored as 1,000,000 - 5,000 = 995,000, and the clock now reads 1,002,000.
  EXPECT_EQ(monitor.idle_ms(), 7000U);
  EXPECT_EQ(mutter.idle_interval, MutterIdleMonitor::kWatchMs);

  // Already away at start: the next input ends it.
  mutter.fire(mutter.active_watch);
  ASSERT_TRUE(pump_until([&] { return monitor.idle_ms() == 0U; }));
}

TEST_F(MutterIdleMonitorTest, FollowsTheWatchesThroughAbsencesAndReturns) {
  FakeMutter mutter(connect());
  settle();
  MutterIdleMonitor monitor(connect(), clock);
  // With an idle time of zero only the idle watch is requested, so active_watch is still 0 when
  // the loop begins.
  ASSERT_TRUE(pump_until([&] { return mutter.idle_watch != 0; }));
  EXPECT_EQ(monitor.idle_ms(), 0U);

  for (int absence = 1; absence <= 2; ++absence) {
    SCOPED_TRACE(absence);
    // The fake keeps the last id after it fired, so a new request shows as a change: 0 to 2 in the
    // first round, 2 to 3 in the second. The idle watch keeps id 1 throughout.
    const std::uint32_t before = mutter.active_watch;
    mutter.fire(mutter.idle_watch);  // one second without input
    ASSERT_TRUE(pump_until([&] { return mutter.active_watch != before; }))
        << "a user-active watch for each absence";
    // The event dates the start 1,000 ms back, so the figure begins at the threshold; 60,000 ms
    // later it is 61,000.
    EXPECT_EQ(monitor.idle_ms(), 1000U);
    now += 60'000;
    EXPECT_EQ(monitor.idle_ms(), 61'000U);
    mutter.fire(mutter.active_watch);
    ASSERT_TRUE(pump_until([&] { return monitor.idle_ms() == 0U; }));
    now += 5000;
    // The return cleared the start, so moving the clock alone adds nothing.
    EXPECT_EQ(monitor.idle_ms(), 0U) << "no input-less time counts until the next idle watch";
  }
  // A watch of someone else's is not ours.
  mutter.fire(999);
  // There is no change to wait for, so a round trip gives the signal time to arrive before the
  // figure is checked.
  settle();
  EXPECT_EQ(monitor.idle_ms(), 0U);
}

TEST_F(MutterIdleMonitorTest, WithoutMutterTheSourceIsUnavailable) {
  MutterIdleMonitor monitor(connect(), clock);
  // Nobody owns the name on this bus and auto-start is off, so the daemon answers with an error
  // instead of leaving the call to time out.
  ASSERT_TRUE(pump_until([&] { return monitor.state() != IdleSourceState::kProbing; }));
  EXPECT_EQ(monitor.state(), IdleSourceState::kUnavailable);
  EXPECT_EQ(monitor.idle_ms(), std::nullopt);
}

}  // namespace
}  // namespace tallyden::platform
