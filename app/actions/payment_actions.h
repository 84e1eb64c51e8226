// OPEN_WEBVIEW: a hosted payment page above the shell, answered with its
// outcome.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

void registerPaymentActions(ActionTableBuilder& table);

}  // namespace lumbra
