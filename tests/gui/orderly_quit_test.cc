// Every way out of the program leaves the log on disk: the built Lumbra
// program is started, quit about a second later (well inside the log's
// 5-second write delay), and its encrypted log is read back. The line the
// exit logs, "App [INF] Process ending: REASON", must be there, and so must a
// line from the start that nothing else would have written yet.
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "app/store/local_storage_service.h"
#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "support/spawned_program.h"
#include "support/test_services.h"
#include "support/x_windows.h"
#include "toolkit/async/run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using lumbra::test::readText;
using lumbra::test::waitFor;

const std::string kAppId(lumbra::build::kAppId);
constexpr const char* kStartLine = "Storage [OK ] Initialized at ";

void pumpFor(std::chrono::milliseconds duration) {
  waitFor([] { return false; }, duration);
}

GDBusConnection* sessionBus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

bool nameHasOwner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Every line of the program's log files, without time stamps.
std::vector<std::string> linesOnDisk() {
  const auto& crypto = lumbra::testing::crypto();
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(lumbra::appSupportDir() / lumbra::LogStore::kDirName, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".bin") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::istringstream text(crypto.decryptString(readText(file)));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line.size() > 13 ? line.substr(13) : line);
  }
  return lines;
}


// The program, started as a learner starts it.
class Program : public lumbra::test::SpawnedProgram {
 public:
  Program() : SpawnedProgram({lumbra::test::binaryDir() + "/runner/Lumbra"}) {}
  std::string log() const { return output() + errors(); }
};

// The window takes a key press as if typed. Keys that did not arrive (the
// window tree changed under xdotool on a loaded machine) are typed again while
// the program still shows its window.
void pressKeysToQuit(Program& program, const std::string& keys) {
  for (int attempt = 0; attempt < 3 && !program.exited(); ++attempt) {
    const std::string window = lumbra::test::visibleWindow("^Lumbra$", attempt == 0 ? 60s : 2s);
    if (window.empty()) return;  // gone, closed by the keys
    lumbra::test::pressKeysIn(window, keys);
    program.waitForExit(10s);
  }
}

class OrderlyQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(lumbra::appSupportDir());
    bus = sessionBus();
    ASSERT_NE(bus, nullptr);
  }
  void TearDown() override {
    if (bus) g_object_unref(bus);
  }

  // Starts the program and waits until it runs its window; then about a
  // second of its start-up goes by, as when a learner quits right away.
  void start(Program& program) {
    ASSERT_TRUE(program.started()) << program.startError();
    ASSERT_TRUE(waitFor([&] { return nameHasOwner(bus, kAppId) || program.exited(); }, 60s))
        << "the program never took its name on the session bus";
    ASSERT_FALSE(program.exited()) << program.log();
    ASSERT_FALSE(lumbra::test::visibleWindow("^Lumbra$", 60s).empty()) << "the window never showed";
    pumpFor(1000ms);
  }

  void expectLogOnDisk(Program& program, const std::string& reason) {
    ASSERT_TRUE(program.waitForExit(30s)) << "the program did not end";
    EXPECT_TRUE(program.exitedNormally());
    const auto lines = linesOnDisk();
    EXPECT_THAT(lines, Contains(HasSubstr(kStartLine)));
    // Work still finishing (the configuration request the quit cut short) may
    // log after it: the line must be on disk, not necessarily last.
    EXPECT_THAT(lines, Contains("App [INF] Process ending: " + reason));
  }

  GDBusConnection* bus = nullptr;
};

TEST_F(OrderlyQuit, CtrlQ) {
  Program program;
  ASSERT_NO_FATAL_FAILURE(start(program));
  pressKeysToQuit(program, "ctrl+q");
  expectLogOnDisk(program, "quit");
}

TEST_F(OrderlyQuit, TheMenusQuit) {
  Program program;
  ASSERT_NO_FATAL_FAILURE(start(program));
  // The menu entry activates the application's "quit" action.
  std::string path = "/" + kAppId;
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  g_dbus_connection_call_sync(bus, kAppId.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
                              g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
                              -1, nullptr, nullptr);
  expectLogOnDisk(program, "quit");
}

TEST_F(OrderlyQuit, ClosingTheWindow) {
  Program program;
  ASSERT_NO_FATAL_FAILURE(start(program));
  // What the header bar's close button does: the window's "close" action.
  pressKeysToQuit(program, "ctrl+w");
  expectLogOnDisk(program, "quit");
}

TEST_F(OrderlyQuit, Signals) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    fs::remove_all(lumbra::appSupportDir());
    Program program;
    ASSERT_NO_FATAL_FAILURE(start(program));
    program.sendSignal(signal);
    expectLogOnDisk(program, name);
  }
}

// A stand-in for the desktop's session manager on the test's session bus:
// enough of org.gnome.SessionManager for GTK to register the program and
// for the test to end the session.
class FakeSessionManager {
 public:
  static constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";

  explicit FakeSessionManager(GDBusConnection* bus) : m_bus(bus) {
    static const char* const kXml =
        "<node>"
        " <interface name='org.gnome.SessionManager'>"
        "  <method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "   <arg type='o' direction='out'/></method>"
        "  <method name='UnregisterClient'><arg type='o' direction='in'/></method>"
        "  <method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "   <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
        "  <method name='Uninhibit'><arg type='u' direction='in'/></method>"
        "  <method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>"
        " </interface>"
        " <interface name='org.gnome.SessionManager.ClientPrivate'>"
        "  <method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
        "  <signal name='QueryEndSession'><arg type='u'/></signal>"
        "  <signal name='EndSession'><arg type='u'/></signal>"
        " </interface>"
        "</node>";
    m_node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeSessionManager::onCall, nullptr, nullptr, {}};
    m_managerId = g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", m_node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
    m_clientId =
        g_dbus_connection_register_object(bus, kClientPath, m_node->interfaces[1], &vtable, this, nullptr, nullptr);
    m_nameId = g_bus_own_name_on_connection(bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
                                            &FakeSessionManager::onAcquired, nullptr, this, nullptr);
  }
  ~FakeSessionManager() {
    g_bus_unown_name(m_nameId);
    g_dbus_connection_unregister_object(m_bus, m_managerId);
    g_dbus_connection_unregister_object(m_bus, m_clientId);
    g_dbus_node_info_unref(m_node);
  }

  bool acquired() const { return m_acquired; }
  bool registered() const { return m_registered; }
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(m_bus, nullptr, kClientPath, "org.gnome.SessionManager.ClientPrivate", signal,
                                  g_variant_new("(u)", 0u), nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }

 private:
  static void onAcquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeSessionManager*>(self)->m_acquired = true;
  }
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<FakeSessionManager*>(self);
    const std::string name = method;
    if (name == "RegisterClient") {
      me->m_registered = true;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
    } else if (name == "Inhibit") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else if (name == "IsInhibited") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* m_bus;
  GDBusNodeInfo* m_node = nullptr;
  guint m_managerId = 0;
  guint m_clientId = 0;
  guint m_nameId = 0;
  bool m_acquired = false;
  bool m_registered = false;
};

TEST_F(OrderlyQuit, TheSessionEnding) {
  FakeSessionManager manager(bus);
  ASSERT_TRUE(waitFor([&] { return manager.acquired(); }, 10s));
  Program program;
  ASSERT_NO_FATAL_FAILURE(start(program));
  ASSERT_TRUE(manager.registered()) << "the program did not register with the session manager";
  manager.emit("QueryEndSession");
  pumpFor(200ms);
  manager.emit("EndSession");
  expectLogOnDisk(program, "session ending");
}

// A course that ends the program at once, through EXIT_APP.
constexpr const char* kExitingPage = R"(<!DOCTYPE html>
<html><body><script>
(async function () {
  const call = (message) => window.AppHost.callHandler('AppBridge', message);
  try { await call({ action: 'READY' }); } catch (e) {}
  await call({ action: 'EXIT_APP', payload: { delayMs: 0, code: 7, reason: 'gui test' } });
})();
</script></body></html>)";

// EXIT_APP ends the process from inside the library, which writes its log
// first. The program starts offline from a configuration and a bundle that
// are already on disk, as after an earlier start.
TEST_F(OrderlyQuit, ExitApp) {
  auto& storage = lumbra::testing::services().storage;
  lumbra::async::runUntilDone(lumbra::testing::services().crypto.init());
  lumbra::async::runUntilDone(storage.init());
  lumbra::Json sdk{{"id", "exiting"},
                   {"main_file", "index.html"},
                   {"local_path", "static-sdk-assets/exiting"},
                   {"remote_path", "exiting.zip"},
                   {"remote_cdn_url", "https://127.0.0.1:9/"}};
  lumbra::Json document{{"all_webapp_sdks", lumbra::Json::array({sdk})}};
  lumbra::async::runUntilDone(storage.save(lumbra::StorageArea::Global, "global-config-doc", document, std::nullopt));
  const fs::path page = storage.areaDir(lumbra::StorageArea::StaticSdkAssets) / "exiting" / "index.html";
  fs::create_directories(page.parent_path());
  std::ofstream(page) << kExitingPage;

  Program program;
  ASSERT_TRUE(program.started()) << program.startError();
  ASSERT_TRUE(program.waitForExit(60s)) << program.log();
  ASSERT_TRUE(program.exitedNormally());
  EXPECT_EQ(program.exitStatus(), 7);
  const auto lines = linesOnDisk();
  EXPECT_THAT(lines, Contains(HasSubstr(kStartLine)));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Bridge [INF] EXIT_APP: terminating process (code=7, delayMs=0, reason=gui test)");
}

}  // namespace
