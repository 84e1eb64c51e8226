// A notification the library shows carries the application's icon to the
// notification server. The server here is a fake org.freedesktop.Notifications
// on the test's own session bus (GLib's fallback backend talks to it), which
// records what the program sends.
#include <gio/gio.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"
#include "runner/local_notifications_plugin.h"
#include "support/channel_harness.h"
#include "support/spawned_program.h"

using namespace std::chrono_literals;
namespace names = lumbra::channels::names::notifications;

namespace {

// GDBus checks each incoming call against this description before onMethod sees it, so the eight
// inputs of Notify, s u s s s as a{sv} i, can be unpacked there without a type check. The
// interface has to stay first in the node, because the test registers interfaces[0].
const char kInterface[] = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)XML";

// Filled by onMethod on the thread that registered the object, the test's own, so it needs no
// lock. A hint missing from the first call leaves its string empty.
struct Received {
  int count = 0;
  std::string appIcon;
  std::string summary;
  std::string desktopEntry;
  std::string imagePath;
};

// Every branch answers the invocation exactly once; a caller left without a reply would wait until
// its call times out.
void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
  auto* received = static_cast<Received*>(data);
  if (g_strcmp0(method, "Notify") == 0) {
    const char* appIcon = nullptr;
    const char* summary = nullptr;
    GVariant* hints = nullptr;
    // The &s strings point into parameters, so they are copied into Received before the handler
    // returns. @a{sv} hands over a reference of its own, released once both hints are read. A
    // nullptr skips an argument, but the format still has to name all eight.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, &appIcon, &summary, nullptr, nullptr, &hints,
                  nullptr);
    received->count++;
    received->appIcon = appIcon;
    received->summary = summary;
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) received->desktopEntry = entry;
    const char* image = nullptr;
    if (g_variant_lookup(hints, "image-path", "&s", &image)) received->imagePath = image;
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "lumbra", "1", "1.2"));
  } else {
    // Only CloseNotification gets here, since GDBus turns away methods the XML does not declare.
    // It has no output, so the reply is empty.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

TEST(LocalNotificationsIcon, TheNotificationServerGetsTheApplicationIcon) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  Received received;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {&onMethod, nullptr, nullptr, {}};
  // The object is registered before the name is taken, so a client that finds the owner also finds
  // the object. GDBus keeps the bare address of received, which therefore has to outlive the
  // registration.
  guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                   &received, nullptr, nullptr);
  ASSERT_NE(object, 0u);
  bool owned = false;
  guint owner = g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
      nullptr);
  ASSERT_TRUE(lumbra::test::waitFor([&] { return owned; }, 30s));

  // GApplication sends notifications only once it is registered. Its id differs from kAppId on
  // purpose of the checks below: image-path must carry the build's id, desktop-entry this one, and
  // a mix-up of the two would show.
  GApplication* app = g_application_new("app.lumbra.NotificationTest", G_APPLICATION_DEFAULT_FLAGS);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  {
    lumbra::testing::ChannelHarness h;
    lumbra::runner::LocalNotificationsPlugin plugin(h.host(), app, nullptr);
    auto reply = h.call(
        names::kChannel, names::kShow,
        lumbra::channels::ChannelMap{{"id", 3}, {"title", "Lesson ready"}, {"body", "Unit 2"}, {"payload", "{}"}});
    ASSERT_EQ(reply.kind(), lumbra::channels::MethodReply::Kind::Success);
    // A successful reply does not yet mean that the server was called, so the test waits for
    // Notify itself before the plugin and the harness go out of scope.
    ASSERT_TRUE(lumbra::test::waitFor([&] { return received.count > 0; }, 30s)) << "no notification arrived";
  }
  EXPECT_EQ(received.summary, "Lesson ready");
  // GLib's client of this server sends the icon as the image hint (app_icon
  // it always leaves empty); the server shows the icon of that name.
  EXPECT_EQ(received.imagePath, std::string(lumbra::build::kAppId));
  EXPECT_EQ(received.desktopEntry, "app.lumbra.NotificationTest");

  g_object_unref(app);
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
}
