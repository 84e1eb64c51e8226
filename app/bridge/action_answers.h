// How bridge actions answer their failures: the
// action's own failures are logged under "Bridge" as "ACTION: text" and
// answered {"success": false, "error": text}; nothing reaches the page as an
// exception.
#pragma once

#include <exception>
#include <string>

#include "app/bridge/action_table.h"
#include "base/json.h"
#include "toolkit/log/logger.h"

namespace lumbra {

inline Json failureAnswer(const std::string& text) { return Json{{"success", false}, {"error", text}}; }

// Binds `Body` with the failure answer around it:
//   table.bind(BridgeAction::getFcmToken, answeringFailures<&fcmToken>);
template <async::Task<Json> (*Body)(ActionCall)>
async::Task<Json> answeringFailures(ActionCall call) {
  std::string action = call.message.action;
  try {
    co_return co_await Body(std::move(call));
  } catch (const std::exception& e) {
    Logger("Bridge").error(action, e);
    co_return failureAnswer(e.what());
  }
}

}  // namespace lumbra
