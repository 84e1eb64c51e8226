// The two environment checks of device_security_channel: a debugger attached
// to the process, and a virtual machine underneath it.
#pragma once

#include <string_view>

namespace lumbra::runner {

class EnvironmentProbe {
 public:
  virtual ~EnvironmentProbe() = default;
  virtual bool isDebuggerAttached() = 0;
  virtual bool isVirtualMachine() = 0;
};

// Reads /proc/self/status, /proc/cpuinfo and the DMI identity in /sys.
class SystemEnvironmentProbe : public EnvironmentProbe {
 public:
  bool isDebuggerAttached() override;
  bool isVirtualMachine() override;
};

// The "TracerPid:" of a /proc/<pid>/status text is set (not 0).
bool statusShowsTracer(std::string_view status);
// Some "flags" line of a /proc/cpuinfo text lists "hypervisor".
bool cpuinfoShowsHypervisor(std::string_view cpuinfo);
// A DMI vendor or product name of a known virtual platform.
bool dmiShowsVirtualMachine(std::string_view vendor, std::string_view product);

}  // namespace lumbra::runner
