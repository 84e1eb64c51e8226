// Each action group binds its handlers into the dispatcher's table. One
// function per group, defined in the group's own file.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

void registerStorageActions(ActionTableBuilder& table);       // app/config/storage_actions.cc
void registerHttpActions(ActionTableBuilder& table);          // app/serving/http_actions.cc
void registerFileActions(ActionTableBuilder& table);          // app/serving/file_actions.cc
void registerStreamActions(ActionTableBuilder& table);        // app/serving/stream_actions.cc
void registerDeviceActions(ActionTableBuilder& table);        // app/device/device_actions.cc
void registerNotificationActions(ActionTableBuilder& table);  // app/device/notification_actions.cc
void registerSystemActions(ActionTableBuilder& table);        // app/device/system_actions.cc
void registerPaymentActions(ActionTableBuilder& table);       // app/bridge/payment_actions.cc

}  // namespace lumbra
