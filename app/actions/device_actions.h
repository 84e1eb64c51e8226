// Device and system queries: identity, hardware and system description,
// program version, build variant, uptime, storage, displays, network
// addresses and the two environment checks.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

void registerDeviceActions(ActionTableBuilder& table);

}  // namespace lumbra
