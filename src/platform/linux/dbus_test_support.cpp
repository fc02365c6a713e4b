/*
 * Starts a message bus daemon once per test suite and offers connections, waits and method calls
 * on top of it. Connections opened during a test are recorded and closed after it, before the
 * suite stops the daemon. Waiting is one loop that iterates the default main context until a
 * condition holds or time runs out, and calls are asynchronous underneath, made to look blocking
 * by that loop.
 */
#include "platform/linux/dbus_test_support.h"

#include <chrono>

namespace tallyden::platform::testing {

GTestDBus* PrivateBus::bus_ = nullptr;

void PrivateBus::SetUpTestSuite() {
  bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus_);
}

void PrivateBus::TearDownTestSuite() {
  g_test_dbus_down(bus_);
  g_object_unref(bus_);
  bus_ = nullptr;
}

void PrivateBus::TearDown() {
  // Pointers handed out by connect() end here, so whatever a test registered on them has to be
  // gone when its body returns.
  for (GDBusConnection* c : connections_) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
  connections_.clear();
  // What the closed connections left behind (name owner changes) is handled now.
  pump_until([] { return !g_main_context_pending(nullptr); });
}

// Each call opens a separate connection instead of the process-wide shared one; the message bus
// flag makes it greet the daemon and receive its own unique name. The fixture keeps the reference,
// so callers must not release it.
GDBusConnection* PrivateBus::connect() {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus_),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(c, nullptr) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  if (c != nullptr) connections_.push_back(c);
  return c;
}

bool PrivateBus::pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Blocks for at most the guard's 10 ms when nothing is pending.
    bool fired = false;
    // The iteration below blocks until some source is dispatched; without this timer a quiet bus
    // would keep the condition and the deadline from being checked again.
    const guint guard = g_timeout_add(
        10,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    // A fired guard has already removed itself, and removing its id again would draw a GLib
    // warning.
    if (!fired) g_source_remove(guard);
  }
  return true;
}

void PrivateBus::settle() {
  // The first connection is reused, so requests sent on it earlier reach the daemon before this
  // one.
  GDBusConnection* c = connections_.empty() ? connect() : connections_.front();
  GVariant* reply = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetId", nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  pump_until([] { return !g_main_context_pending(nullptr); });
}

GVariant* PrivateBus::call(GDBusConnection* from, const std::string& destination,
                           const std::string& path, const std::string& interface,
                           const std::string& method, GVariant* parameters, std::string* error) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } pending;
  g_dbus_connection_call(
      from, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* e = nullptr;
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
        if (e != nullptr) {
          p->error = e->message;
          g_error_free(e);
        }
        p->done = true;
      },
      &pending);
  pump_until([&] { return pending.done; });
  // Also assigned on success, which clears an old message in the caller's string.
  if (error != nullptr) *error = pending.error;
  return pending.reply;
}

GVariant* PrivateBus::property(GDBusConnection* from, const std::string& destination,
                               const std::string& path, const std::string& interface,
                               const std::string& name) {
  GVariant* reply = call(from, destination, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface.c_str(), name.c_str()));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // Unboxing takes a reference of its own, so the value outlives the reply released next; the
  // caller releases it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace tallyden::platform::testing
