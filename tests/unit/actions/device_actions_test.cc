// Device and system queries through the dispatcher, against a fake program
// end of the native channels.
#include "app/actions/device_actions.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/device/device_facts.h"
#include "app/device/network_addresses.h"
#include "app/device/system_uptime.h"
#include "protocol/channel_names.h"
#include "support/fake_bridge_page.h"
#include "support/fake_runner.h"
#include "support/log_lines.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using lumbra::testing::timesLogged;
namespace names = lumbra::channels::names;

namespace {

constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";
const std::string kInfo(names::device_info::kChannel);
const std::string kSecurity(names::device_security::kChannel);
const std::string kPackage(names::package_info::kChannel);

// The full record a runner gives for getDeviceInfo. Only the identity is left to the caller, so
// that a test can pass text, empty text or null.
channels::ChannelMap deviceRecord(channels::ChannelValue guid) {
  return channels::ChannelMap{
      {"computerName", "Study"},
      {"hostName", "study.local"},
      {"arch", "x86_64"},
      {"model", "MacBook8,1"},
      {"modelName", "MacBook (12-inch, 2015)"},
      {"kernelVersion", "#1 SMP"},
      {"osRelease", "Debian GNU/Linux 12"},
      {"majorVersion", 12},
      {"minorVersion", 0},
      {"patchVersion", 0},
      {"activeCPUs", 8},
      {"memorySize", std::int64_t{17179869184}},
      {"cpuFrequency", 0},
      {"systemGUID", std::move(guid)},
  };
}

// The clock GET_SYSTEM_UPTIME reads in these tests; null reads the real one.
ClockGetTime g_uptimeClock = nullptr;
// The action table is built once with this function, so a test changes the clock by setting
// g_uptimeClock and needs no new handler.
int testUptimeClock(clockid_t id, timespec* out) { return (g_uptimeClock ? g_uptimeClock : &::clock_gettime)(id, out); }

// Puts the real dispatcher and device actions between a fake page and a fake runner. The actions
// work on the fixture's own `facts`, so assigning a fresh DeviceFacts makes them forget what they
// have kept, as a restart would.
class DeviceActions : public ::testing::Test {
 protected:
  // The clock is a global, so without this reset one test's choice would carry over into the next.
  void TearDown() override { g_uptimeClock = nullptr; }

  std::shared_ptr<const ActionTable> deviceActions() {
    ActionTableBuilder builder;
    // The interface source is wrapped in a lambda that looks at `interfaces` on each call, so a
    // test can set it long after the table was built. While it is empty, the machine's real
    // addresses are read.
    registerDeviceActions(
        builder, {facts, lumbra::testing::services().variant,
                  [this] { return interfaces ? interfaces() : systemInterfaceAddresses(); }, &testUptimeClock});
    return builder.build();
  }
  // Sends a single message without a payload, as a document at `frame` would, and blocks until the
  // answer is in. An error from the action comes out as an exception, which rejection() turns into
  // its text.
  Json call(const char* action, const char* frame = kFrame) {
    return async::runUntilDone(
        handler->dispatch(Json::array({Json{{"action", action}}}), BridgeCaller::documentAt(frame)));
  }
  // The text a rejected call gives the page.
  std::string rejection(const char* action) {
    try {
      call(action);
    } catch (const std::exception& e) {
      return e.what();
    }
    // Differs from the error texts the tests look for, so a call that wrongly succeeds fails the
    // comparison.
    return "(answered)";
  }

  lumbra::testing::FakeRunner runner;
  DeviceFacts facts;
  InterfaceSource interfaces;
  std::shared_ptr<lumbra::testing::FakeBridgePage> page = std::make_shared<lumbra::testing::FakeBridgePage>();
  // Has to stay below `facts` and `interfaces`: members are initialised in the order of
  // declaration, and deviceActions() already hands them to the table here.
  std::shared_ptr<BridgeHandler> handler = BridgeHandler::create(page, {}, deviceActions());
};

TEST_F(DeviceActions, DeviceIdIsThePlatformUuidInLowerCase) {
  runner.answer(kInfo, "getDeviceInfo", deviceRecord("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
  EXPECT_EQ(call("GET_DEVICE_ID"), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
}

TEST_F(DeviceActions, DeviceIdWithoutIdentityFailsTheCall) {
  // A null identity and an empty one are both treated as no identity. The facts are renewed in
  // each round so that nothing from the round before can answer.
  for (channels::ChannelValue guid : {channels::ChannelValue(), channels::ChannelValue("")}) {
    facts = DeviceFacts();  // as in a new process
    runner.answer(kInfo, "getDeviceInfo", deviceRecord(guid));
    EXPECT_EQ(rejection("GET_DEVICE_ID"), "Failed to retrieve device ID on linux");
  }
}

TEST_F(DeviceActions, DeviceInfoHasEveryKeyAndIsAskedOnce) {
  runner.answer(kInfo, "getDeviceInfo", deviceRecord("ABC"));
  Json info = call("GET_DEVICE_INFO");
  for (const char* key :
       {"computerName", "hostName", "arch", "model", "modelName", "kernelVersion", "osRelease", "majorVersion",
        "minorVersion", "patchVersion", "activeCPUs", "memorySize", "cpuFrequency", "systemGUID"})
    EXPECT_TRUE(info.contains(key)) << key;
  EXPECT_EQ(info["platform"], "linux");
  // This is 16 GiB in bytes, which does not fit 32 bits, so a narrowing anywhere on the way would
  // show.
  EXPECT_EQ(info["memorySize"], 17179869184);
  EXPECT_EQ(info["modelName"], "MacBook (12-inch, 2015)");

  // The repeated query and the device id are both served from the record already kept, which is
  // why the runner counts one call for three actions.
  EXPECT_EQ(call("GET_DEVICE_INFO"), info);
  EXPECT_EQ(call("GET_DEVICE_ID"), "abc");
  EXPECT_EQ(runner.calls(kInfo, "getDeviceInfo"), 1);
}

TEST_F(DeviceActions, AFailedOrMalformedRecordIsNotKept) {
  channels::ChannelMap wrong = deviceRecord("ABC");
  // Text where a number belongs makes the whole record unusable, and the error has to name the
  // field.
  wrong.set("activeCPUs", "eight");
  runner.answer(kInfo, "getDeviceInfo", wrong);
  EXPECT_NE(rejection("GET_DEVICE_INFO").find("activeCPUs"), std::string::npos);

  runner.fail(kInfo, "getDeviceInfo", "io", "unreadable");
  // A channel error reaches the page as its code and message joined by a colon.
  EXPECT_EQ(rejection("GET_DEVICE_INFO"), "io: unreadable");

  runner.answer(kInfo, "getDeviceInfo", deviceRecord("ABC"));
  EXPECT_EQ(call("GET_DEVICE_INFO")["activeCPUs"], 8);
  // One request each for the malformed, the failed and the good record: had either of the first
  // two been kept, the count would be lower.
  EXPECT_EQ(runner.calls(kInfo, "getDeviceInfo"), 3);
}

TEST_F(DeviceActions, PackageInformationIsAskedOncePerProcess) {
  runner.answer(kPackage, "getAll", channels::ChannelMap{{"version", "2.4.1"}, {"buildNumber", "87"}});
  EXPECT_EQ(call("GET_APP_VERSION"), "2.4.1");
  EXPECT_EQ(call("GET_BUILD_NUMBER"), "87");
  EXPECT_EQ(call("GET_APP_VERSION"), "2.4.1");
  // Version and build number come out of the same record, so three calls cost one request.
  EXPECT_EQ(runner.calls(kPackage, "getAll"), 1);

  facts = DeviceFacts();  // as in a new process
  runner.answer(kPackage, "getAll", channels::ChannelMap{{"version", "3"}});
  EXPECT_EQ(call("GET_BUILD_NUMBER"), "");  // an absent field reads as empty text
}

TEST_F(DeviceActions, FixedAnswers) {
  // A count is on offer here only to show that it is not used: the diagonal stays -1.0 and the
  // runner is not asked.
  runner.answer(kSecurity, "getDisplayCount", 3);
  EXPECT_EQ(call("GET_DEVICE_TYPE"), "desktop");
  Json diagonal = call("GET_MONITOR_DIAGONAL_INCHES");
  // JSON comparison treats -1 and -1.0 as equal, so the kind of number needs its own check.
  EXPECT_TRUE(diagonal.is_number_float());
  EXPECT_EQ(diagonal, -1.0);
  EXPECT_EQ(runner.calls(kSecurity, "getDisplayCount"), 0);
}

// clock_gettime stand-ins: the raw clock, the plain monotonic one, or neither.
int bothClocks(clockid_t id, timespec* t) {
  // Failing for any other clock ties the expected value to the raw one. 12 s and 345,678,901 ns
  // make 12,345 ms, with the rest of the nanoseconds cut off.
  if (id != CLOCK_MONOTONIC_RAW) return -1;
  *t = {12, 345'678'901};
  return 0;
}
int monotonicOnly(clockid_t id, timespec* t) {
  // The raw clock fails here, so the action has to go on to the plain one. 3 s and 999,999,999 ns
  // must give 3,999 ms; rounding up would give 4,000.
  if (id != CLOCK_MONOTONIC) return -1;
  *t = {3, 999'999'999};
  return 0;
}
// With no clock answering, the uptime is reported as 0 and the call still succeeds.
int noClock(clockid_t, timespec*) { return -1; }

TEST_F(DeviceActions, UptimeInMillisecondsFromTheFirstClockThatAnswers) {
  const struct {
    ClockGetTime clock;
    std::int64_t expected;
  } cases[] = {{bothClocks, 12345}, {monotonicOnly, 3999}, {noClock, 0}};
  for (const auto& c : cases) {
    g_uptimeClock = c.clock;
    EXPECT_EQ(call("GET_SYSTEM_UPTIME"), c.expected);
  }
  g_uptimeClock = nullptr;
  // With the pointer null again the system's clock is read, whose value is not known beforehand,
  // so only its sign is checked.
  EXPECT_GT(call("GET_SYSTEM_UPTIME").get<std::int64_t>(), 0);
}

// Each row puts the runner in one state, makes one call, and checks the value, its JSON type and
// the log line. Whatever goes wrong, the page gets a usable default: -1 for storage, 1 for
// displays, false for the two yes-or-no questions.
TEST_F(DeviceActions, StorageAndDisplaysFallBackOnEachKindOfFailure) {
  // Fails means the method exists and reports an error; Missing means there is no such method,
  // which is logged as a warning instead.
  enum class Runner { Answers, Fails, Missing };
  const struct {
    const char* action;
    const char* method;
    Runner runnerDoes;
    // Used only by rows whose runner answers. An empty value is null, which gives the default but
    // is logged as an ordinary answer, unlike a value of the wrong type.
    channels::ChannelValue value;
    Json expected;
    std::string line;
  } cases[] = {
      {"GET_AVAILABLE_STORAGE_MB", "getAvailableStorageMB", Runner::Answers, -1, -1,
       "DevSecurity [INF] Available storage: -1MB"},
      {"GET_AVAILABLE_STORAGE_MB", "getAvailableStorageMB", Runner::Answers, 20480, 20480,
       "DevSecurity [INF] Available storage: 20480MB"},
      {"GET_AVAILABLE_STORAGE_MB",
       "getAvailableStorageMB",
       Runner::Answers,
       {},
       -1,
       "DevSecurity [INF] Available storage: nullMB"},
      {"GET_AVAILABLE_STORAGE_MB",
       "getAvailableStorageMB",
       Runner::Fails,
       {},
       -1,
       "DevSecurity [ERR] Failed to get available storage: io: disk busy"},
      {"GET_AVAILABLE_STORAGE_MB",
       "getAvailableStorageMB",
       Runner::Missing,
       {},
       -1,
       "DevSecurity [WRN] device_security_channel not available on this platform"},
      {"GET_AVAILABLE_STORAGE_MB", "getAvailableStorageMB", Runner::Answers, "lots", -1,
       "Bridge [ERR] GET_AVAILABLE_STORAGE_MB: device_security_channel.getAvailableStorageMB answered \"lots\""},
      {"GET_DISPLAY_COUNT", "getDisplayCount", Runner::Answers, 2, 2, "DevSecurity [INF] Display count: 2"},
      {"GET_DISPLAY_COUNT", "getDisplayCount", Runner::Answers, {}, 1, "DevSecurity [INF] Display count: null"},
      {"GET_DISPLAY_COUNT",
       "getDisplayCount",
       Runner::Fails,
       {},
       1,
       "DevSecurity [ERR] Failed to get display count: io: disk busy"},
      {"GET_DISPLAY_COUNT",
       "getDisplayCount",
       Runner::Missing,
       {},
       1,
       "DevSecurity [WRN] device_security_channel not available on this platform"},
      {"IS_DEBUGGER_ATTACHED", "isDebuggerAttached", Runner::Answers, true, true,
       "DevSecurity [INF] Debugger attached: true"},
      {"IS_DEBUGGER_ATTACHED",
       "isDebuggerAttached",
       Runner::Missing,
       {},
       false,
       "DevSecurity [WRN] device_security_channel not available on this platform"},
      {"IS_VIRTUAL_MACHINE", "isVirtualMachine", Runner::Answers, false, false,
       "DevSecurity [INF] Virtual machine: false"},
      {"IS_VIRTUAL_MACHINE",
       "isVirtualMachine",
       Runner::Fails,
       {},
       false,
       "DevSecurity [ERR] Failed to check for a virtual machine: io: disk busy"},
      {"IS_VIRTUAL_MACHINE", "isVirtualMachine", Runner::Answers, 1, false,
       "Bridge [ERR] IS_VIRTUAL_MACHINE: device_security_channel.isVirtualMachine answered 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The rows share one runner, so each sets its method anew; a method removed by one row is
    // answered again by a later one.
    switch (c.runnerDoes) {
      case Runner::Answers: runner.answer(kSecurity, c.method, c.value); break;
      case Runner::Fails: runner.fail(kSecurity, c.method, "io", "disk busy"); break;
      case Runner::Missing: runner.remove(kSecurity, c.method); break;
    }
    // Several rows expect the same text, such as the "not available" warning, so only the increase
    // during this call counts.
    int before = timesLogged(c.line);
    Json answer = call(c.action);
    EXPECT_EQ(answer, c.expected);
    // Equality alone would let 2.0 pass for 2.
    EXPECT_EQ(answer.type(), c.expected.type());
    EXPECT_EQ(timesLogged(c.line), before + 1);
  }
}

// The runner has an identity ready, so the null answer and the count of zero show that the call
// was turned away before any native request.
TEST_F(DeviceActions, ACallFromAnotherOriginAsksNothing) {
  runner.answer(kInfo, "getDeviceInfo", deviceRecord("ABC"));
  EXPECT_TRUE(call("GET_DEVICE_ID", "https://ads.example/frame.html").is_null());
  EXPECT_EQ(runner.calls(kInfo, "getDeviceInfo"), 0);
}

InterfaceAddress address(std::string name, const char* text, bool loopback = false) {
  InterfaceAddress a;
  a.interface = std::move(name);
  a.loopbackInterface = loopback;
  a.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
  inet_pton(a.family, text, a.bytes.data());
  return a;
}

TEST_F(DeviceActions, NetworkAddressesLeaveOutLoopbackAndLinkLocal) {
  // With nothing but loopback left to report, the answer is an empty array and not null.
  interfaces = ([] { return std::vector{address("lo", "127.0.0.1", true), address("lo", "::1", true)}; });
  EXPECT_EQ(call("GET_NETWORK_ADDRESSES"), Json::array());

  interfaces = ([] {
    return std::vector{address("lo", "127.0.0.1", true), address("eth0", "192.168.1.20"),
                       address("wlan0", "10.0.0.7"),     address("eth0", "169.254.3.4"),
                       address("eth0", "fe80::1"),       address("eth0", "2001:db8::20")};
  });
  EXPECT_EQ(call("GET_NETWORK_ADDRESSES"), Json::parse(R"([
      {"interface": "eth0", "address": "192.168.1.20", "type": "IPv4"},
      {"interface": "eth0", "address": "2001:db8::20", "type": "IPv6"},
      {"interface": "wlan0", "address": "10.0.0.7", "type": "IPv4"}])"));

  // An exception from the source must not reach the page: it becomes an empty array and one error
  // line.
  interfaces = ([]() -> std::vector<InterfaceAddress> { throw std::runtime_error("no netlink"); });
  int before = timesLogged("EmulatorDetection [ERR] getNetworkAddresses: no netlink");
  EXPECT_EQ(call("GET_NETWORK_ADDRESSES"), Json::array());
  EXPECT_EQ(timesLogged("EmulatorDetection [ERR] getNetworkAddresses: no netlink"), before + 1);

  // Back to the real interfaces, which differ between machines. The loop may see no entries at
  // all, so it checks just that loopback is absent.
  interfaces = nullptr;
  for (const auto& entry : call("GET_NETWORK_ADDRESSES")) EXPECT_NE(entry["address"], "127.0.0.1");
}

}  // namespace
