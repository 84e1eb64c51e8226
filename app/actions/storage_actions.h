// The web application's key-value storage over the bridge: READ, BATCH_READ,
// LIST, SAVE, DELETE and CLEAR_PROJECT on LocalStorageService. SAVE and
// DELETE answer null once the disk holds the change, and the bridge's failure
// answer {"success": false, "error": text} when it does not.
#pragma once

#include <optional>
#include <string>

#include "app/bridge/action_table.h"
#include "app/bridge/bridge_message.h"
#include "app/store/local_storage_service.h"

namespace lumbra {

struct StorageAddress {
  StorageArea area;
  std::string path;
  bool operator==(const StorageAddress&) const = default;
};

// Where a request's "path", or its "namespace"/"projectId"/"key", points;
// absent when the request does not name a record.
std::optional<StorageAddress> resolveStorageAddress(const BridgeMessage& message);

struct StorageActionDeps {
  LocalStorageService& storage;
};

void registerStorageActions(ActionTableBuilder& table, StorageActionDeps deps);

}  // namespace lumbra
