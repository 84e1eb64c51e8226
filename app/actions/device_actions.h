// Device and system queries: identity, hardware and system description,
// program version, build variant, uptime, storage, displays, network
// addresses and the two environment checks.
#pragma once

#include "app/bridge/action_table.h"
#include "app/device/network_addresses.h"
#include "app/device/system_uptime.h"

namespace lumbra {

class AppVariant;
class DeviceFacts;

struct DeviceActionDeps {
  DeviceFacts& facts;
  const AppVariant& variant;
  InterfaceSource interfaces = &systemInterfaceAddresses;
  ClockGetTime uptimeClock = &::clock_gettime;
};

void registerDeviceActions(ActionTableBuilder& table, DeviceActionDeps deps);

}  // namespace lumbra
