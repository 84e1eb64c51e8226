/*
 * Answers four queries about the machine by handing each to a replaceable source: a file-system
 * query, a home-directory function, a display counter and an environment probe. The constructor
 * routes channel calls into handle, which picks the source by method name. Results are not kept
 * here, so a repeated call asks its source again. systemSources supplies the real ones.
 */
#include "runner/device_security_channel.h"

#include <gtk/gtk.h>

#include <limits>

#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::device_security;

namespace {

int monitorsOfDefaultDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display the answer is 0, and the monitor list is not touched.
  if (!display) return 0;
  return static_cast<int>(g_list_model_get_n_items(gdk_display_get_monitors(display)));
}

}  // namespace

DeviceSecurityChannel::DeviceSecurityChannel(channels::BinaryMessenger& messenger, Sources sources)
    : m_channel(messenger, std::string(names::kChannel)), m_sources(std::move(sources)) {
  m_channel.setMethodCallHandler(
      [this](const channels::MethodCall& call, channels::MethodResponder responder) { handle(call, responder); });
}

// The handler holds a raw `this`, so it is taken off the channel before the members are destroyed.
DeviceSecurityChannel::~DeviceSecurityChannel() { m_channel.setMethodCallHandler(nullptr); }

DeviceSecurityChannel::Sources DeviceSecurityChannel::systemSources() {
  // Static, because Sources carries raw pointers: both objects last until the program exits and
  // are shared by all callers of this function.
  static StatvfsQuery statvfsQuery;
  static SystemEnvironmentProbe probe;
  Sources sources;
  sources.fileSystem = &statvfsQuery;
  sources.homeDirectory = [] { return std::string(g_get_home_dir()); };
  sources.displayCount = monitorsOfDefaultDisplay;
  sources.environment = &probe;
  return sources;
}

void DeviceSecurityChannel::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kGetAvailableStorageMB) return responder.success(availableStorageMB());
  if (call.method == names::kGetDisplayCount) return responder.success(m_sources.displayCount());
  if (call.method == names::kIsDebuggerAttached) {
    return responder.success(m_sources.environment->isDebuggerAttached());
  }
  if (call.method == names::kIsVirtualMachine) {
    return responder.success(m_sources.environment->isVirtualMachine());
  }
  responder.notImplemented();
}

std::int64_t DeviceSecurityChannel::availableStorageMB() {
  std::optional<std::uint64_t> bytes = m_sources.fileSystem->freeBytes(m_sources.homeDirectory());
  // -1 marks an unreadable file system; one with less than a mebibyte free gives 0.
  if (!bytes) return -1;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // 1,572,864 bytes give 1. The quotient stays below 2^44, so the signed cast cannot produce a
  // negative number that looks like the failure value.
  return static_cast<std::int64_t>(*bytes / kMiB);  // whole mebibytes, remainder dropped
}

}  // namespace lumbra::runner
