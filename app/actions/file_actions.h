// File-system abilities a web page lacks: downloads with progress, zip
// extraction, directory listing and deletion inside the application support
// directory, saving where the user chooses, and file probes.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

class FileServer;
class LocalStorageService;
class SaveDialog;

struct FileActionDeps {
  LocalStorageService& storage;
  // The local URLs of saved files point into it.
  const FileServer& server;
  SaveDialog& saveDialog;
};

void registerFileActions(ActionTableBuilder& table, FileActionDeps deps);

}  // namespace lumbra
