// The bridge's action table as the product runs it: every action group
// registered into one table, in the dispatcher's order.
#pragma once

#include <memory>

#include "app/bridge/action_table.h"

namespace lumbra {

std::shared_ptr<const ActionTable> buildActionTable();

}  // namespace lumbra
