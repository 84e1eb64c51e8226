/*
 * Adds no notification actions: the builder passed in is left untouched.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerNotificationActions(ActionTableBuilder&) {}

}  // namespace lumbra
