// File-system abilities a web page lacks: downloads with progress, zip
// extraction, directory listing and deletion inside the application support
// directory, saving where the user chooses, and file probes.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

void registerFileActions(ActionTableBuilder& table);

}  // namespace lumbra
