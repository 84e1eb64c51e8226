// The built Lumbra program under a virtual display and a session bus of its
// own: one copy per user session, and a window whose closing ends the program.
#include <adwaita.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "support/spawned_program.h"
#include "runner/main_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using lumbra::test::waitFor;

const std::string kAppId(lumbra::build::kAppId);
const char* const kActivatedLine = "Lumbra: a second start activated the running copy";

// Hands the caller a reference to release. ADD_FAILURE records the missing bus but does not end
// the test, so the caller still has to check for null.
GDBusConnection* sessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    ADD_FAILURE() << "no session bus: " << error->message;
    g_clear_error(&error);
  }
  return bus;
}

// Asks the bus daemon, not the program, so the question cannot start or activate a copy. A failed
// call counts as "no owner", which lets a polling caller simply try again.
bool nameHasOwner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  // GVariant writes a gboolean, which is as wide as an int; a C++ bool here would be overrun.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// "app.lumbra.Shell" -> "/app/lumbra/Shell", where GApplication exports its actions.
std::string objectPath(std::string id) {
  for (char& c : id) {
    if (c == '.') c = '/';
  }
  return "/" + id;
}


}  // namespace

TEST(RunnerSingleInstance, ASecondStartActivatesTheFirstCopyAndExitsWithZero) {
  GDBusConnection* bus = sessionBus();
  ASSERT_NE(bus, nullptr);
  const std::string binary = lumbra::test::binaryDir() + "/runner/Lumbra";

  lumbra::test::SpawnedProgram first({binary});
  ASSERT_TRUE(first.started());
  // The second start has to find the name taken, or it could become the first copy itself.
  // Watching for an exit as well ends the wait early when the program dies, and the next assertion
  // tells the two outcomes apart.
  ASSERT_TRUE(waitFor([&] { return nameHasOwner(bus, kAppId) || first.exited(); }, 60s))
      << "the first copy never took its name on the session bus";
  ASSERT_FALSE(first.exited()) << "the first copy ended on its own";
  // With the line absent now, finding it later proves that the second start caused it.
  EXPECT_EQ(first.output().find(kActivatedLine), std::string::npos);

  lumbra::test::SpawnedProgram second({binary});
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(second.waitForExit(60s)) << "the second start did not exit";
  ASSERT_TRUE(second.exitedNormally());
  EXPECT_EQ(second.exitStatus(), 0);
  EXPECT_EQ(second.output(), "");  // it shows nothing and says nothing

  // The first copy took the start over and is still running.
  EXPECT_TRUE(waitFor([&] { return first.output().find(kActivatedLine) != std::string::npos; }, 30s))
      << "first copy's output: " << first.output();
  EXPECT_FALSE(first.exited());

  // Its Quit menu entry ends it normally.
  g_dbus_connection_call_sync(bus, kAppId.c_str(), objectPath(kAppId).c_str(), "org.gtk.Actions", "Activate",
                              g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
                              -1, nullptr, nullptr);
  // The result of the Activate call is not looked at, so a quit that had no effect shows up here
  // as a timeout.
  ASSERT_TRUE(first.waitForExit(30s));
  ASSERT_TRUE(first.exitedNormally());
  EXPECT_EQ(first.exitStatus(), 0);
  g_object_unref(bus);
}

// Closing the main window is closing the program: nothing else holds the
// application, so g_application_run returns.
TEST(RunnerMainWindow, ClosingTheWindowEndsTheApplication) {
  // Non-unique keeps the application off the bus name, so activate runs in this process whatever
  // else is running.
  AdwApplication* app = adw_application_new("app.lumbra.WindowTest", G_APPLICATION_NON_UNIQUE);
  // Lives outside the callback so that the MainWindow object outlasts the main loop and can still
  // be asked isOpen() after its window has closed.
  struct State {
    std::unique_ptr<lumbra::runner::MainWindow> window;
    bool contentIsBox = false;
    std::string title;
  } state;
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* application, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     s->window = std::make_unique<lumbra::runner::MainWindow>(GTK_APPLICATION(application));
                     s->contentIsBox = GTK_IS_BOX(s->window->content());
                     s->title = gtk_window_get_title(s->window->window());
                     s->window->present();
                     // The close waits for an idle turn of the main loop, after activate has
                     // returned, so it ends an application that is really running. The raw pointer
                     // stays good because state holds the MainWindow.
                     g_idle_add_once([](gpointer w) { gtk_window_close(GTK_WINDOW(w)); }, s->window->window());
                   }),
                   &state);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(state.contentIsBox);
  EXPECT_EQ(state.title, "Lumbra");
  // Null if activate never ran, and the next line dereferences it.
  ASSERT_TRUE(state.window);
  EXPECT_FALSE(state.window->isOpen());
  g_object_unref(app);
}
