// The device-information and package-information records, asked of their
// plugins on first use and kept for the rest of the process. A failed fetch
// keeps nothing, so the next request asks again.
#pragma once

#include <optional>

#include "toolkit/async/task.h"
#include "toolkit/channels/channel_value.h"

namespace lumbra {

class DeviceFacts {
 public:
  // The device-information record, its typed fields checked. Throws
  // std::runtime_error when the plugin fails or answers a malformed record.
  async::Task<channels::ChannelMap> deviceInfo();
  // The package-information record. Throws std::runtime_error when the
  // plugin fails.
  async::Task<channels::ChannelMap> packageInfo();

 private:
  std::optional<channels::ChannelMap> m_deviceInfo;
  std::optional<channels::ChannelMap> m_packageInfo;
};

// Throws std::runtime_error naming the first field of the device-information
// record that is missing or of the wrong type.
void checkDeviceInfoRecord(const channels::ChannelMap& record);

}  // namespace lumbra
