// The dispatcher's routing table: one row per action, in dispatch order, each
// naming the action, its handler and how the call is answered. The order is
// fixed here; each action group binds its own handlers (action_groups.h).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/bridge/bridge_action.h"
#include "app/bridge/bridge_message.h"
#include "app/core/json.h"
#include "toolkit/async/task.h"

namespace lumbra {

class BridgeHandler;

// Everything one action call gets; passed by value so that a handler
// coroutine owns what it uses.
struct ActionCall {
  std::shared_ptr<BridgeHandler> handler;
  BridgeMessage message;
  Json raw;  // the message object as the page sent it; only for Input::Raw rows
};

using ActionHandler = async::Task<Json> (*)(ActionCall call);

enum class Answer {
  Value,    // the handler's result answers the call
  Nothing,  // the handler runs to its end, the call is answered with null
};

enum class Input {
  Message,  // the parsed request is enough
  Raw,      // the handler also reads the message object as sent (keys outside the record)
};

struct ActionRow {
  BridgeAction action;
  ActionHandler handler = nullptr;
  Answer answer = Answer::Value;
  Input input = Input::Message;
};

class ActionTableBuilder {
 public:
  void bind(BridgeAction action, ActionHandler handler, Answer answer = Answer::Value, Input input = Input::Message);
  std::vector<ActionRow> build() const;

 private:
  std::vector<ActionRow> m_bound;
};

// Rows in dispatch order; actions whose group has bound no handler are left out.
const std::vector<ActionRow>& actionTable();
// The row for `name`, by exact match, in dispatch order.
const ActionRow* findActionRow(std::string_view name);

}  // namespace lumbra
