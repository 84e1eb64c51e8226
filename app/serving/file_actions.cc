/*
 * Registers no file actions: the function leaves the builder untouched.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerFileActions(ActionTableBuilder&) {}

}  // namespace lumbra
