/*
 * Registers the action groups one after another in a single builder and returns the table built
 * from it, handing each group its own services.
 */
#include "app/entry/action_registry.h"

#include "app/actions/device_actions.h"
#include "app/actions/file_actions.h"
#include "app/actions/http_actions.h"
#include "app/actions/notification_actions.h"
#include "app/actions/payment_actions.h"
#include "app/actions/storage_actions.h"
#include "app/actions/stream_actions.h"
#include "app/actions/system_actions.h"
#include "app/entry/app_services.h"

namespace lumbra {

std::shared_ptr<const ActionTable> buildActionTable(AppServices& s, ShellHandles handles) {
  ActionTableBuilder builder;
  registerStorageActions(builder, {s.storage});
  registerHttpActions(builder, {s.server});
  // The save dialog is dereferenced here, so it must be set before the table is built.
  registerFileActions(builder, {s.storage, s.server, *s.saveDialog});
  registerStreamActions(builder, {s.streams, s.storage});
  registerDeviceActions(builder, {s.deviceFacts, s.variant});
  registerNotificationActions(builder, {s.push});
  // The shell is passed as a function, to be asked for later; with default handles that function
  // is empty.
  registerSystemActions(builder, {s.chrome, s.links, s.exit, std::move(handles.shell)});
  registerPaymentActions(builder, {std::move(handles.pageStack)});
  return builder.build();
}

}  // namespace lumbra
