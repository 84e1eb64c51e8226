// The built program's main window on both display systems the desktop runs:
// on a headless Wayland compositor (weston) it opens maximised once mapped and
// runs through to the web application's READY; on X11 (the test's Xvfb) it
// comes back with the size it had when it was closed. The size and state are
// kept in GSettings (the keyfile backend, in the test's own config directory).
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "support/demo_platform_process.h"
#include "support/session_bus.h"
#include "support/spawned_program.h"
#include "support/x_windows.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumbra::test::SpawnedProgram;

namespace {

const std::string kAppId(lumbra::build::kAppId);
const std::string kReadyLine = "Lumbra: web application ready";

std::string shellBinary() { return lumbra::test::binaryDir() + "/runner/Lumbra"; }

// Where GSettings' keyfile backend keeps the values, and the group of our schema.
fs::path keyfilePath() { return fs::path(g_get_user_config_dir()) / "glib-2.0" / "settings" / "keyfile"; }
std::string schemaGroup() {
  std::string group = kAppId;
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  return group;
}

struct KeptState {
  bool found = false;
  int width = 0;
  int height = 0;
  bool maximized = false;
};

KeptState readKeptState() {
  KeptState state;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, keyfilePath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    const std::string group = schemaGroup();
    GError* error = nullptr;
    state.width = g_key_file_get_integer(file, group.c_str(), "window-width", &error);
    state.found = error == nullptr;
    g_clear_error(&error);
    state.height = g_key_file_get_integer(file, group.c_str(), "window-height", nullptr);
    gchar* maximized = g_key_file_get_value(file, group.c_str(), "window-maximized", nullptr);
    state.maximized = maximized && std::string(maximized) == "true";
    g_free(maximized);
  }
  g_key_file_free(file);
  return state;
}

void writeKeptState(int width, int height, bool maximized) {
  fs::create_directories(keyfilePath().parent_path());
  std::ofstream out(keyfilePath());
  out << "[" << schemaGroup() << "]\nwindow-width=" << width << "\nwindow-height=" << height
      << "\nwindow-maximized=" << (maximized ? "true" : "false") << "\n";
}

SpawnedProgram::Environment keyfileSettings() { return {{"GSETTINGS_BACKEND", "keyfile"}}; }

// Quits as the menu does, and checks that the program ended normally.
void quitNormally(SpawnedProgram& shell) {
  ASSERT_TRUE(lumbra::test::activateApplicationAction(kAppId, "quit"));
  ASSERT_TRUE(shell.waitForExit(30s)) << "the program did not quit";
  ASSERT_TRUE(shell.exitedNormally()) << shell.errors();
  EXPECT_EQ(shell.exitStatus(), 0) << shell.errors();
}

bool waitForBusName(SpawnedProgram& shell) {
  return lumbra::test::waitFor([&] { return shell.exited() || lumbra::test::busNameHasOwner(kAppId); }, 60s) &&
         !shell.exited();
}

// A headless weston of the test's own, on a socket in the test's runtime dir.
class Weston {
 public:
  Weston()
      : m_socket("lumbra-test-" + std::to_string(getpid())),
        m_process({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280", "--height=800",
                   "--idle-time=0", "--socket=" + m_socket},
                  {{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}}) {
    fs::path socketPath = fs::path(g_get_user_runtime_dir()) / m_socket;
    m_ready =
        lumbra::test::waitFor([&] { return m_process.exited() || fs::exists(socketPath); }, 30s) && !m_process.exited();
  }
  ~Weston() { m_process.terminate(); }

  bool ready() const { return m_ready; }
  const std::string& socket() const { return m_socket; }
  std::string log() const { return m_process.errors() + m_process.output(); }

 private:
  std::string m_socket;
  SpawnedProgram m_process;
  bool m_ready = false;
};

// "Geometry: 900x640" from xdotool.
bool windowSize(const std::string& windowId, int& width, int& height) {
  SpawnedProgram query({"xdotool", "getwindowgeometry", windowId});
  if (!query.waitForExit(30s)) return false;
  std::smatch match;
  std::string text = query.output();
  if (!std::regex_search(text, match, std::regex("Geometry: (\\d+)x(\\d+)"))) return false;
  width = std::stoi(match[1]);
  height = std::stoi(match[2]);
  return true;
}

}  // namespace

TEST(RunnerOnWayland, OpensMaximisedOnceMappedAndRunsToReady) {
  fs::remove(keyfilePath());  // a first start
  Weston weston;
  ASSERT_TRUE(weston.ready()) << "weston did not start: " << weston.log();
  lumbra::test::DemoPlatformProcess demo;
  ASSERT_TRUE(demo.ready()) << "the demo platform did not start (is its port taken?): " << demo.log();

  SpawnedProgram::Environment environment = keyfileSettings();
  environment.push_back({"WAYLAND_DISPLAY", weston.socket()});
  environment.push_back({"GDK_BACKEND", "wayland"});
  environment.push_back({"DISPLAY", std::nullopt});
  SpawnedProgram shell({shellBinary()}, environment);
  ASSERT_TRUE(shell.started()) << shell.startError();
  ASSERT_TRUE(shell.waitForOutput(kReadyLine, 120s)) << "no READY on Wayland; output:\n"
                                                     << shell.output() << "\nerrors:\n"
                                                     << shell.errors();
  // A window maximised before its first map is ended by the compositor with
  // a protocol error as soon as it draws.
  EXPECT_EQ(shell.errors().find("Protocol error"), std::string::npos) << shell.errors();
  EXPECT_FALSE(shell.exited());
  quitNormally(shell);

  // The compositor maximised it, and that is what the next start opens in.
  KeptState kept = readKeptState();
  ASSERT_TRUE(kept.found) << "nothing kept in " << keyfilePath();
  EXPECT_TRUE(kept.maximized);
  EXPECT_EQ(kept.width, 1280);
  EXPECT_EQ(kept.height, 800);
}

TEST(RunnerWindowState, TheWindowComesBackWithTheSizeItWasClosedWith) {
  writeKeptState(900, 640, false);
  {
    SpawnedProgram shell({shellBinary()}, keyfileSettings());
    ASSERT_TRUE(waitForBusName(shell)) << shell.errors();
    std::string windowId = lumbra::test::visibleWindow("^Lumbra$", 60s);
    ASSERT_FALSE(windowId.empty()) << "no window named Lumbra";
    int width = 0;
    int height = 0;
    ASSERT_TRUE(windowSize(windowId, width, height));
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 640);

    // The learner makes it larger; that is the size to keep.
    SpawnedProgram resize({"xdotool", "windowsize", "--sync", windowId, "1000", "700"});
    ASSERT_TRUE(resize.waitForExit(30s));
    ASSERT_TRUE(lumbra::test::waitFor(
        [&] { return windowSize(windowId, width, height) && width == 1000 && height == 700; }, 30s));
    // GTK takes the new size on its next frame; a loaded machine may be slow to draw it.
    g_usleep(2'000'000);
    quitNormally(shell);
  }
  KeptState kept = readKeptState();
  ASSERT_TRUE(kept.found);
  EXPECT_FALSE(kept.maximized);
  EXPECT_EQ(kept.width, 1000);
  EXPECT_EQ(kept.height, 700);
}

TEST(RunnerWindowState, DamagedValuesFallBackToTheFirstStart) {
  writeKeptState(5, 99999, false);
  SpawnedProgram shell({shellBinary()}, keyfileSettings());
  ASSERT_TRUE(waitForBusName(shell)) << shell.errors();
  std::string windowId = lumbra::test::visibleWindow("^Lumbra$", 60s);
  ASSERT_FALSE(windowId.empty()) << "no window named Lumbra";
  int width = 0;
  int height = 0;
  ASSERT_TRUE(windowSize(windowId, width, height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  quitNormally(shell);
}
