// device_security_channel: free storage, the number of displays and two
// environment checks. Every call is answered once; nothing is logged here.
#pragma once

#include <functional>

#include "runner/environment_checks.h"
#include "runner/file_system_query.h"
#include "toolkit/channels/method_channel.h"

namespace lumbra::runner {

class DeviceSecurityChannel {
 public:
  struct Sources {
    FileSystemQuery* fileSystem = nullptr;
    std::function<std::string()> homeDirectory;  // whose file system "getAvailableStorageMB" reports
    std::function<int()> displayCount;
    EnvironmentProbe* environment = nullptr;
  };

  // What `sources` points to must outlive this object.
  DeviceSecurityChannel(channels::BinaryMessenger& messenger, Sources sources);
  ~DeviceSecurityChannel();
  DeviceSecurityChannel(const DeviceSecurityChannel&) = delete;
  DeviceSecurityChannel& operator=(const DeviceSecurityChannel&) = delete;

  // The system's own sources: statvfs on the home directory, the monitors of
  // the default display, /proc and DMI.
  static Sources systemSources();

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder);
  std::int64_t availableStorageMB();

  channels::MethodChannel m_channel;
  Sources m_sources;
};

}  // namespace lumbra::runner
