// SHELL_HTTP_REQUEST (an HTTP request made by the shell for the page) and
// GET_LOCAL_SERVER_URL.
#include "app/actions/http_actions.h"

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "app/platform/net/shell_http_request.h"
#include "app/server/file_server.h"

namespace lumbra {

namespace {

async::Task<Json> shellHttpRequestAction(ActionCall call) {
  // The URL, method, headers and body stand on the message itself; only the response type is
  // looked up inside the payload.
  ShellHttpRequest request;
  request.url = call.message.url;
  request.method = call.message.method;
  request.headers = call.message.headers;
  request.body = call.message.body;
  request.responseType = payload::stringIfString(payload::objectOf(call), "responseType");
  // The action's own copy of call holds the handler, and with it the client, until the request has
  // finished.
  co_return co_await shellHttpRequest(call.handler->client(), std::move(request));
}

async::Task<Json> localServerUrlAction(HttpActionDeps deps, ActionCall) {
  // Without a base URL the page gets null, not an error.
  auto url = deps.server.baseUrl();
  co_return url ? Json(*url) : Json(nullptr);
}

}  // namespace

// Only the URL query needs deps, so the request action is bound without a wrapper.
void registerHttpActions(ActionTableBuilder& table, HttpActionDeps deps) {
  table.bind(BridgeAction::shellHttpRequest, shellHttpRequestAction);
  table.bind(BridgeAction::getLocalServerUrl, calling(deps, &localServerUrlAction));
}

}  // namespace lumbra
