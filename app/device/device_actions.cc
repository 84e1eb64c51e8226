/*
 * Adds no device actions: the builder passed in is left untouched.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerDeviceActions(ActionTableBuilder&) {}

}  // namespace lumbra
