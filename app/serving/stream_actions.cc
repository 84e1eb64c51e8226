/*
 * Contributes no stream actions, as the function ignores its builder.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerStreamActions(ActionTableBuilder&) {}

}  // namespace lumbra
