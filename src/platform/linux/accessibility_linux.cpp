/*
 * Reads the desktop's accessibility status with one blocking D-Bus call and turns the outcome into
 * a yes or no for the page. The read has three outcomes: a status, a definite "no bus running", or
 * nothing at all. The decision function treats the last two in opposite ways, so they must stay
 * apart.
 */
#include "platform/linux/accessibility_linux.h"

#include <cstring>

namespace tallyden::platform {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
// A start is waiting on this answer; a launcher that is running answers at once.
constexpr int kTimeoutMs = 500;

}  // namespace

std::optional<AccessibilityStatus> accessibility_status(GDBusConnection* session) {
  if (session == nullptr) return std::nullopt;
  GError* error = nullptr;
  // Never started for the question: a bus that is not running has nobody on it.
  GVariant* reply = g_dbus_connection_call_sync(
      session, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", kStatusInterface), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    // Either error says for certain that nobody owns the name, so it becomes a status of its own.
    // Other failures, a time-out among them, prove nothing and give nullopt.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    g_error_free(error);
    if (absent) return AccessibilityStatus{.bus_running = false};
    return std::nullopt;
  }
  AccessibilityStatus status;
  // Tells "both are off" from "neither was reported": without it, a reply lacking both booleans
  // would pass as a status with everything off.
  bool seen = false;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  // The loop form releases the previous value on each step, so `continue` leaks nothing; leaving
  // early with `break` would need an unref of `value`.
  while (g_variant_iter_loop(&iter, "{&sv}", &name, &value)) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) continue;
    const bool on = g_variant_get_boolean(value) != FALSE;
    if (std::strcmp(name, "IsEnabled") == 0) {
      status.enabled = on;
      seen = true;
    } else if (std::strcmp(name, "ScreenReaderEnabled") == 0) {
      status.screen_reader = on;
      seen = true;
    }
  }
  g_variant_unref(properties);
  g_variant_unref(reply);
  if (!seen) return std::nullopt;
  return status;
}

bool page_needs_accessibility(const std::optional<AccessibilityStatus>& status) {
  if (!status.has_value()) return true;
  return status->bus_running && (status->enabled || status->screen_reader);
}

}  // namespace tallyden::platform
