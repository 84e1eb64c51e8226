/*
 * Adds no payment actions: the builder passed in is left untouched.
 */
#include "app/bridge/action_groups.h"

namespace lumbra {

void registerPaymentActions(ActionTableBuilder&) {}

}  // namespace lumbra
