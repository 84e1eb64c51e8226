#include "app/entry/action_registry.h"

#include "app/actions/device_actions.h"
#include "app/actions/file_actions.h"
#include "app/actions/http_actions.h"
#include "app/actions/notification_actions.h"
#include "app/actions/payment_actions.h"
#include "app/actions/storage_actions.h"
#include "app/actions/stream_actions.h"
#include "app/actions/system_actions.h"

namespace lumbra {

std::shared_ptr<const ActionTable> buildActionTable() {
  ActionTableBuilder builder;
  registerStorageActions(builder);
  registerHttpActions(builder);
  registerFileActions(builder);
  registerStreamActions(builder);
  registerDeviceActions(builder);
  registerNotificationActions(builder);
  registerSystemActions(builder);
  registerPaymentActions(builder);
  return builder.build();
}

}  // namespace lumbra
