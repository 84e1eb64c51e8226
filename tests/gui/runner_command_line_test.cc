// The command lines of the three programs a build makes: --help and --version
// answer on standard output and exit 0 without a window (no display at all
// here), and a wrong command line prints the usage on standard error and
// exits 2.
#include <gio/gio.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "support/spawned_program.h"

using namespace std::chrono_literals;
using lumbra::test::SpawnedProgram;

namespace {

std::string shell() { return lumbra::test::binaryDir() + "/runner/Lumbra"; }
std::string logs() { return lumbra::test::binaryDir() + "/tools/logreader/lumbra-logs"; }
std::string demo() { return lumbra::test::binaryDir() + "/tools/demo_platform/lumbra-demo-platform"; }

const std::string kVersion(lumbra::build::kAppVersion);

struct Case {
  std::vector<std::string> argv;
  int status;
  std::string inOutput;  // standard output holds this ("" when it must be empty)
  std::string inErrors;  // standard error holds this ("" when it must be empty)
};

// Without a display and a session bus, a program that tried to open a window
// or to find a running copy would fail or hang instead.
const SpawnedProgram::Environment kNoDisplay = {
    {"DISPLAY", std::nullopt},
    {"WAYLAND_DISPLAY", std::nullopt},
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
};

}  // namespace

TEST(CommandLine, HelpVersionAndWrongOptionsOfEveryProgram) {
  const std::vector<Case> cases = {
      {{shell(), "--help"}, 0, "[LINK…]", ""},
      {{shell(), "-h"}, 0, "--version", ""},
      {{shell(), "--help-all"}, 0, "--gapplication-service", ""},
      {{shell(), "--version"},
       0,
       "Lumbra " + kVersion + " (build " + std::string(lumbra::build::kBuildNumber) + ")\n",
       ""},
      {{shell(), "--bogus"}, 2, "", "Lumbra: Unknown option --bogus"},
      {{shell(), "-z", "lumbra://course"}, 2, "", "Usage:"},
      {{logs(), "--help"}, 0, "--passphrase=TEXT", ""},
      {{logs(), "--version"}, 0, "lumbra-logs " + kVersion + "\n", ""},
      {{logs(), "--bogus", "logs.zip"}, 2, "", "Unknown option --bogus"},
      {{logs()}, 2, "", "a PATH is needed"},
      {{logs(), "a.zip", "b.zip"}, 2, "", "only one PATH"},
      {{logs(), "--passphrase"}, 2, "", "Usage:"},
      {{demo(), "--help"}, 0, "--port=PORT", ""},
      {{demo(), "--version"}, 0, "lumbra-demo-platform " + kVersion + "\n", ""},
      {{demo(), "--port", "0"}, 2, "", "--port takes a port from 1 to 65535, not 0"},
      {{demo(), "--port", "65536"}, 2, "", "not 65536"},
      {{demo(), "--port", "http"}, 2, "", "Usage:"},
      {{demo(), "--bogus"}, 2, "", "Unknown option --bogus"},
      {{demo(), "extra"}, 2, "", "unexpected argument: extra"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.argv) line += a.substr(a.rfind('/') + 1) + " ";
    SCOPED_TRACE(line);
    SpawnedProgram program(c.argv, kNoDisplay);
    ASSERT_TRUE(program.started()) << program.startError();
    ASSERT_TRUE(program.waitForExit(30s)) << "still running";
    ASSERT_TRUE(program.exitedNormally()) << program.errors();
    EXPECT_EQ(program.exitStatus(), c.status) << program.errors();
    if (c.inOutput.empty()) {
      EXPECT_EQ(program.output(), "");
    } else {
      EXPECT_NE(program.output().find(c.inOutput), std::string::npos) << program.output();
    }
    if (c.inErrors.empty()) {
      EXPECT_EQ(program.errors(), "");
    } else {
      EXPECT_NE(program.errors().find(c.inErrors), std::string::npos) << program.errors();
    }
    // The usage goes with every wrong command line.
    if (c.status == 2) {
      EXPECT_NE(program.errors().find("Usage:"), std::string::npos) << program.errors();
    }
  }
}

namespace {

// A port nothing listens on right now: the system picks it for a socket we
// close at once.
int freeLoopbackPort() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, TRUE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  return port;
}

}  // namespace

TEST(CommandLine, TheDemoPlatformServesOnThePortItIsGiven) {
  const int port = freeLoopbackPort();
  SpawnedProgram platform({demo(), "--port", std::to_string(port)});
  const std::string where = "https://localhost:" + std::to_string(port) + "/";
  ASSERT_TRUE(platform.waitForOutput("configuration: " + where, 30s)) << platform.output() << platform.errors();
  EXPECT_NE(platform.output().find("bundle:        " + where), std::string::npos) << platform.output();
  platform.terminate();
  ASSERT_TRUE(platform.waitForExit(30s));
  EXPECT_EQ(platform.exitStatus(), 0);
}
