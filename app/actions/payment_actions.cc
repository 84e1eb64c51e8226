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

Json failure(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

// OPEN_WEBVIEW reads "payload" from the message as the page sent it.
async::Task<Json> openWebviewAction(PaymentActionDeps deps, ActionCall call) {
  try {
    auto raw = call.raw.find("payload");
    const Json payload = raw != call.raw.end() && raw->is_object() ? *raw : Json::object();
    const std::string url = payload::optString(payload, "url").value_or("");
    if (url.empty()) co_return failure("Missing url");
    PageStack* stack = deps.pageStack ? deps.pageStack() : nullptr;
    if (!stack) co_return failure("Shell not mounted");
    PaymentRequest request{url, payload::optString(payload, "title"), payload::optString(payload, "initScript")};
    std::optional<std::string> outcome = co_await PaymentWebView::open(*stack, std::move(request));
    co_return Json{{"success", true}, {"outcome", outcome ? Json(*outcome) : Json(nullptr)}};
  } catch (const std::exception& e) {
    kLog.error("OPEN_WEBVIEW", e);
    co_return failure(e.what());
  }
}

}  // namespace

void registerPaymentActions(ActionTableBuilder& table, PaymentActionDeps deps) {
  table.bind(BridgeAction::openWebview, calling(deps, &openWebviewAction), Answer::Value, Input::Raw);
}

}  // namespace lumbra
