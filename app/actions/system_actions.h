// Acting on the machine around the shell: display sleep, commands and
// detached programs, ending the process, application links, external URLs,
// and the system-interface hints (bars, orientation, haptics, safe area,
// review prompt).
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

void registerSystemActions(ActionTableBuilder& table);

}  // namespace lumbra
