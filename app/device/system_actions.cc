/*
 * Registers no actions: the builder it is given stays unchanged.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerSystemActions(ActionTableBuilder&) {}

}  // namespace lumbra
