// Push messages and local notifications: the service app, permission, token,
// topics, listeners, the message that started the program, and local
// notifications with their default channel.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

class PushMessagingService;

struct NotificationActionDeps {
  PushMessagingService& push;
};

void registerNotificationActions(ActionTableBuilder& table, NotificationActionDeps deps);

}  // namespace lumbra
