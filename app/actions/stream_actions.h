// The web application's encrypted media sessions: INIT_STREAM,
// DECRYPT_SEGMENT, FETCH_DECRYPTED_SEGMENT and DISPOSE_STREAM.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

void registerStreamActions(ActionTableBuilder& table);

}  // namespace lumbra
