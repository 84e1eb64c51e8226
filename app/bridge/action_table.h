// The dispatcher's routing table: one row per action, in dispatch order, each
// naming the action, its handler and how the call is answered. The order is
// fixed here; each action group binds its own handlers, and the composition
// root builds the table and hands it to every bridge handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/bridge/bridge_action.h"
#include "app/bridge/bridge_message.h"
#include "base/json.h"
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

using ActionHandler = std::function<async::Task<Json>(ActionCall call)>;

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

class ActionTable {
 public:
  explicit ActionTable(std::vector<ActionRow> rows) : m_rows(std::move(rows)) {}

  // Rows in dispatch order; actions whose group has bound no handler are left out.
  const std::vector<ActionRow>& rows() const { return m_rows; }
  // The row for `name`, by exact match, in dispatch order.
  const ActionRow* find(std::string_view name) const;

 private:
  std::vector<ActionRow> m_rows;
};

class ActionTableBuilder {
 public:
  void bind(BridgeAction action, ActionHandler handler, Answer answer = Answer::Value, Input input = Input::Message);
  // The bound rows, put in dispatch order.
  std::shared_ptr<const ActionTable> build() const;

 private:
  std::vector<ActionRow> m_bound;
};

}  // namespace lumbra
