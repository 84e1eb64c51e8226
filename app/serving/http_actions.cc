/*
 * Adds no HTTP actions; the builder passed in stays unchanged.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerHttpActions(ActionTableBuilder&) {}

}  // namespace lumbra
