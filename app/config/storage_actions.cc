/*
 * Adds no storage actions: the builder passed in is left untouched.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerStorageActions(ActionTableBuilder&) {}

}  // namespace lumbra
