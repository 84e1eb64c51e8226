// The web application's encrypted media sessions: INIT_STREAM,
// DECRYPT_SEGMENT, FETCH_DECRYPTED_SEGMENT and DISPOSE_STREAM.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

class LocalStorageService;
class StreamSessions;

struct StreamActionDeps {
  StreamSessions& sessions;
  // Where local URLs of downloaded files point.
  const LocalStorageService& storage;
};

void registerStreamActions(ActionTableBuilder& table, StreamActionDeps deps);

}  // namespace lumbra
