/*
 * Each call makes one blocking request on the session bus and turns a missing bus, an error reply
 * or a timeout into false.
 */
#include "support/session_bus.h"

#include <gio/gio.h>

namespace lumbra::test {

namespace {

GDBusConnection* sessionBus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

}  // namespace

bool busNameHasOwner(const std::string& name) {
  GDBusConnection* bus = sessionBus();
  if (!bus) return false;
  // The expected reply type "(b)" makes GLib treat any other reply as an error, so g_variant_get
  // below can rely on it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::string applicationObjectPath(const std::string& appId) {
  std::string path = "/" + appId;
  // An object path allows no hyphen: "org.my-app.Tool" becomes "/org/my_app/Tool".
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

bool activateApplicationAction(const std::string& appId, const std::string& action) {
  GDBusConnection* bus = sessionBus();
  if (!bus) return false;
  // The two null builders stand for empty arrays: no parameter and no platform data. The reply may
  // take up to 30 seconds.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, appId.c_str(), applicationObjectPath(appId).c_str(), "org.gtk.Actions",
                                  "Activate", g_variant_new("(sava{sv})", action.c_str(), nullptr, nullptr), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace lumbra::test
