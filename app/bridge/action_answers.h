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

// Runs `body` and turns its failure into the answer.
template <typename Body>
async::Task<Json> answerFailures(Body body, ActionCall call) {
  std::string action = call.message.action;
  try {
    co_return co_await body(std::move(call));
  } catch (const std::exception& e) {
    Logger("Bridge").error(action, e);
    co_return failureAnswer(e.what());
  }
}

// A handler that calls `body` with the group's collaborators and answers its
// failures; `deps` is a small struct of references to services that outlive
// the table:
//   table.bind(BridgeAction::initStream, answering(deps, &initStream));
template <typename Deps>
ActionHandler answering(Deps deps, async::Task<Json> (*body)(Deps, ActionCall)) {
  return [deps, body](ActionCall call) {
    return answerFailures([deps, body](ActionCall c) { return body(deps, std::move(c)); }, std::move(call));
  };
}

// A handler that calls `body` with the group's collaborators; the body
// answers its own failures.
template <typename Deps>
ActionHandler calling(Deps deps, async::Task<Json> (*body)(Deps, ActionCall)) {
  return [deps, body](ActionCall call) { return body(deps, std::move(call)); };
}

// The failure answer for an action that needs nothing but its call:
//   table.bind(BridgeAction::getAppVersion, answering(&appVersion));
inline ActionHandler answering(async::Task<Json> (*body)(ActionCall)) {
  return [body](ActionCall call) { return answerFailures(body, std::move(call)); };
}

}  // namespace lumbra
