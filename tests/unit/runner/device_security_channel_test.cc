/*
 * Each channel test sends a method call through the harness to a DeviceSecurityChannel whose
 * sources are fakes, so the answer depends only on values the test sets. The fixture's fakes and
 * display count are shared with the channel by pointer and lambda, and a test may change them
 * between calls. The parsers of system texts are tested without a channel, on literal strings, and
 * the statvfs query runs against the real root file system.
 */
#include "runner/device_security_channel.h"

#include <optional>

#include <gtest/gtest.h>

#include "protocol/channel_names.h"
#include "support/channel_harness.h"

using namespace lumbra::channels;
using namespace lumbra::runner;
using lumbra::testing::ChannelHarness;
namespace security = lumbra::channels::names::device_security;

namespace {

class FakeFileSystem : public FileSystemQuery {
 public:
  // Empty stands for a file system that could not be read, which the channel answers as -1.
  std::optional<std::uint64_t> free;
  std::string askedPath;
  std::optional<std::uint64_t> freeBytes(const std::string& path) override {
    askedPath = path;
    return free;
  }
};

class FakeEnvironment : public EnvironmentProbe {
 public:
  bool debugger = false;
  // Differs from debugger on purpose of the checks below: equal defaults would not show the two
  // answers being swapped.
  bool vm = true;
  bool isDebuggerAttached() override { return debugger; }
  bool isVirtualMachine() override { return vm; }
};

class DeviceSecurityChannelTest : public ::testing::Test {
 protected:
  DeviceSecurityChannel::Sources sources() {
    DeviceSecurityChannel::Sources s;
    s.fileSystem = &fileSystem;
    s.homeDirectory = [] { return std::string("/home/learner"); };
    // Reads displays when the lambda runs, not when sources() builds it.
    s.displayCount = [this] { return displays; };
    s.environment = &environment;
    return s;
  }
  ChannelValue call(std::string_view method) {
    MethodReply reply = harness.call(security::kChannel, method);
    EXPECT_EQ(reply.kind(), MethodReply::Kind::Success) << method;
    return reply.value();
  }

  ChannelHarness harness;
  FakeFileSystem fileSystem;
  FakeEnvironment environment;
  int displays = 2;
  // Must stay the last member: its initialiser uses the harness and points at the fakes, which
  // have to be built before it and destroyed after it.
  DeviceSecurityChannel channel{harness.host(), sources()};
};

}  // namespace

TEST_F(DeviceSecurityChannelTest, StorageIsWholeMebibytesOfTheHomeFileSystem) {
  struct Case {
    std::optional<std::uint64_t> free;
    std::int64_t answer;
  };
  // Bytes are divided by 1,048,576 and rounded down: 1,572,863 gives 1 with 524,287 left over, and
  // 2^50 gives 2^30.
  const Case cases[] = {
      {1'572'863, 1},  // 1.5 MiB less a byte: the remainder is dropped
      {1'048'575, 0},          {1'048'576, 1}, {0, 0}, {std::nullopt, -1},  // unreadable
      {1ull << 50, 1ll << 30},                                              // a petabyte volume
  };
  for (const auto& c : cases) {
    fileSystem.free = c.free;
    EXPECT_EQ(call(security::kGetAvailableStorageMB), ChannelValue(c.answer))
        << (c.free ? std::to_string(*c.free) : "unreadable");
  }
  EXPECT_EQ(fileSystem.askedPath, "/home/learner");
}

TEST_F(DeviceSecurityChannelTest, DisplaysAndEnvironmentChecks) {
  EXPECT_EQ(call(security::kGetDisplayCount), ChannelValue(2));
  EXPECT_EQ(call(security::kIsDebuggerAttached), ChannelValue(false));
  EXPECT_EQ(call(security::kIsVirtualMachine), ChannelValue(true));
}

TEST_F(DeviceSecurityChannelTest, MethodsDifferingInCaseAreNotImplemented) {
  // Wrong case anywhere, or one trailing space, is enough to miss: names are compared exactly.
  for (std::string_view method :
       {"getAvailableStorageMb", "GetDisplayCount", "getdisplaycount", "isdebuggerattached", "getDisplayCount "}) {
    EXPECT_EQ(harness.call(security::kChannel, method).kind(), MethodReply::Kind::NotImplemented) << method;
  }
}

TEST(EnvironmentChecks, ReadTheSystemTexts) {
  // A tracer is present when the TracerPid number is not 0; a text without that field counts as
  // not traced.
  EXPECT_FALSE(statusShowsTracer("Name:\tLumbra\nState:\tS\nTracerPid:\t0\nUid:\t0\n"));
  EXPECT_TRUE(statusShowsTracer("Name:\tLumbra\nTracerPid:\t4242\n"));
  EXPECT_FALSE(statusShowsTracer(""));

  EXPECT_TRUE(cpuinfoShowsHypervisor("processor\t: 0\nflags\t\t: fpu vme sse2 hypervisor lahf_lm\n"));
  EXPECT_FALSE(cpuinfoShowsHypervisor("processor\t: 0\nflags\t\t: fpu vme sse2 lahf_lm\n"));
  // The flag has to be a whole word, so a longer word that ends in it does not count.
  EXPECT_FALSE(cpuinfoShowsHypervisor("flags\t\t: fpu not_a_hypervisor\n"));

  // The vendor and product texts are accepted with or without the trailing newline.
  EXPECT_TRUE(dmiShowsVirtualMachine("QEMU\n", "Standard PC (Q35 + ICH9, 2009)\n"));
  EXPECT_TRUE(dmiShowsVirtualMachine("innotek GmbH", "VirtualBox"));
  EXPECT_TRUE(dmiShowsVirtualMachine("Microsoft Corporation", "Virtual Machine"));
  EXPECT_FALSE(dmiShowsVirtualMachine("LENOVO", "20XW0026GE"));
  EXPECT_FALSE(dmiShowsVirtualMachine("", ""));
}

TEST(StatvfsQuery, ReadsARealFileSystemAndRefusesAMissingPath) {
  StatvfsQuery query;
  // Only the presence of a value is checked, since the amount depends on the machine.
  EXPECT_TRUE(query.freeBytes("/").has_value());
  EXPECT_FALSE(query.freeBytes("/no/such/directory/here").has_value());
}
