/*
 * Shows a payment page on the program's page stack at the web page's request and answers with its
 * outcome. The action checks the URL, then fetches the stack, and waits until PaymentWebView::open
 * returns. Refusals and exceptions alike become failure answers.
 */
#include "app/actions/payment_actions.h"

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "app/web/page_stack.h"
#include "app/web/payment_web_view.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("Bridge");

async::Task<Json> openWebviewAction(PaymentActionDeps deps, ActionCall call) {
  try {
    const Json& p = payload::objectOf(call);
    const std::string url = payload::optString(p, "url").value_or("");
    if (url.empty()) co_return failureAnswer("Missing url");
    // Asked for at each call, because the stack may not exist yet. A missing getter and a null
    // stack get the same answer.
    PageStack* stack = deps.pageStack ? deps.pageStack() : nullptr;
    if (!stack) co_return failureAnswer("Shell not mounted");
    PaymentRequest request{url, payload::optString(p, "title"), payload::optString(p, "initScript")};
    std::optional<std::string> outcome = co_await PaymentWebView::open(*stack, std::move(request));
    // Null means the page ended without an outcome, which still counts as success.
    co_return Json{{"success", true}, {"outcome", outcome ? Json(*outcome) : Json(nullptr)}};
  } catch (const std::exception& e) {
    kLog.error("OPEN_WEBVIEW", e);
    co_return failureAnswer(e.what());
  }
}

}  // namespace

void registerPaymentActions(ActionTableBuilder& table, PaymentActionDeps deps) {
  table.bind(BridgeAction::openWebview, calling(deps, &openWebviewAction));
}

}  // namespace lumbra
