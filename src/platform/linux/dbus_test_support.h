// A private D-Bus session bus for the tests of the D-Bus services: a
// dbus-daemon of its own (GTestDBus), connections to it, and blocking calls
// that keep the default main context running while they wait.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tallyden::platform::testing {

class PrivateBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // A new connection to the bus (a peer of its own: a host, a watcher).
  GDBusConnection* connect();

  // Runs the default main context until `done` holds (true) or 5 s pass (false).
  static bool pump_until(const std::function<bool()>& done);
  // Lets pending messages arrive: a round trip through the bus daemon.
  void settle();

  // Calls METHOD and waits for the reply while the main context runs (the
  // callee may live in this process); the reply, or null with `error` set.
  GVariant* call(GDBusConnection* from, const std::string& destination, const std::string& path,
                 const std::string& interface, const std::string& method, GVariant* parameters,
                 std::string* error = nullptr);
  // A property's value (unboxed), or null.
  GVariant* property(GDBusConnection* from, const std::string& destination, const std::string& path,
                     const std::string& interface, const std::string& name);

 private:
  static GTestDBus* bus_;
  std::vector<GDBusConnection*> connections_;
};

}  // namespace tallyden::platform::testing
