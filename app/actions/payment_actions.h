// OPEN_WEBVIEW: a hosted payment page above the shell, answered with its
// outcome.
#pragma once

#include <functional>

#include "app/bridge/action_table.h"

namespace lumbra {

class PageStack;

struct PaymentActionDeps {
  // Where the payment page is shown: the shell window's stack, null while
  // no shell is on screen.
  std::function<PageStack*()> pageStack;
};

void registerPaymentActions(ActionTableBuilder& table, PaymentActionDeps deps);

}  // namespace lumbra
