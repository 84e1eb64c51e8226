#include "app/bridge/bridge_handler.h"

#include <algorithm>

#include "app/bridge/action_table.h"
#include "app/bridge/bridge_action.h"
#include "app/bridge/bridge_message.h"
#include "app/bridge/payload.h"
#include "app/platform/net/app_dio.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/origin.h"

namespace lumbra {

namespace {
const Logger kProtoLog("BridgeProto");
const Logger kBridgeLog("Bridge");

int depthOf(const Json& value, int limit) {
  // Iterative, so that a hostile nesting cannot exhaust the stack here.
  std::vector<std::pair<const Json*, int>> stack{{&value, 1}};
  int deepest = 0;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (deepest > limit) return deepest;
    if (node->is_structured())
      for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}
}  // namespace

void checkBridgeDepth(const Json& value) {
  if (depthOf(value, kMaxBridgeMessageDepth) > kMaxBridgeMessageDepth)
    throw BridgeParseError("Bridge message nested too deeply");
}

Json parseBridgeJson(const std::string& text) {
  if (text.size() > kMaxBridgeMessageBytes) throw BridgeParseError("Bridge message too large");
  Json value;
  try {
    value = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxBridgeMessageDepth) throw BridgeParseError("Bridge message nested too deeply");
      return true;
    });
  } catch (const Json::exception& e) {
    throw BridgeParseError(std::string("Invalid bridge message: ") + e.what());
  }
  return value;
}

std::shared_ptr<BridgeHandler> BridgeHandler::create(std::weak_ptr<BridgePage> page, BridgeCallbacks callbacks,
                                                     std::shared_ptr<const ActionTable> actions) {
  return std::shared_ptr<BridgeHandler>(new BridgeHandler(std::move(page), std::move(callbacks), std::move(actions)));
}

BridgeHandler::BridgeHandler(std::weak_ptr<BridgePage> page, BridgeCallbacks callbacks,
                             std::shared_ptr<const ActionTable> actions)
    : m_page(std::move(page)),
      m_callbacks(std::move(callbacks)),
      m_actions(std::move(actions)),
      m_client(std::make_unique<AppDio>(std::chrono::seconds(30), std::chrono::seconds(60))) {}

BridgeHandler::~BridgeHandler() = default;

AppDio& BridgeHandler::client() { return *m_client; }

BridgeCaller BridgeCaller::documentAt(std::string uri) {
  std::string origin = webview::originOf(uri).value_or("null");
  return BridgeCaller{std::move(uri), std::move(origin)};
}

bool BridgeHandler::isOwnOrigin(const BridgeCaller& caller) const {
  auto page = m_page.lock();
  if (!page) return false;
  auto own = page->contentOrigin();
  if (!own) return false;
  if (!m_lastCaller || m_lastCaller->frameUri != caller.frameUri ||
      m_lastCaller->securityOrigin != caller.securityOrigin)
    m_lastCaller = CallerOrigin{caller.frameUri, caller.securityOrigin,
                                webview::callerOrigin(caller.frameUri, caller.securityOrigin)};
  return m_lastCaller->origin && *m_lastCaller->origin == *own;
}

async::Task<Json> BridgeHandler::dispatch(Json args, BridgeCaller caller) {
  auto self = shared_from_this();  // the web view may drop us while a call is in flight
  if (!args.is_array() || args.empty()) co_return nullptr;

  Json raw;
  Json& first = args[0];
  if (first.is_object()) {
    checkBridgeDepth(first);
    raw = std::move(first);
  } else if (first.is_string()) {
    Json decoded = parseBridgeJson(first.get_ref<const std::string&>());
    if (decoded.is_null()) co_return nullptr;
    if (!decoded.is_object()) throw BridgeParseError("Bridge message must be a JSON object");
    raw = std::move(decoded);
  } else {
    co_return nullptr;
  }

  if (!isOwnOrigin(caller)) co_return nullptr;

  std::string action;
  if (auto it = raw.find("action"); it != raw.end() && !it->is_null()) {
    if (!it->is_string()) throw BridgeParseError("\"action\" must be a string");
    action = it->get<std::string>();
  }

  if (const ActionRow* row = m_actions ? m_actions->find(action) : nullptr) {
    ActionCall call;
    call.handler = self;
    if (row->input == Input::Raw) {
      call.message = BridgeMessage::parse(raw);
      call.raw = std::move(raw);
    } else {
      call.message = BridgeMessage::parse(std::move(raw));
    }
    Json result = co_await row->handler(std::move(call));
    if (row->answer == Answer::Nothing) co_return nullptr;
    co_return result;
  }

  runLifecycle(raw);
  co_return nullptr;
}

void BridgeHandler::runLifecycle(const Json& raw) {
  try {
    BridgeMessage m = BridgeMessage::parse(raw);
    std::string line = "Bridge ← " + m.action;
    if (m.url) line += " " + *m.url;
    if (m.path) line += " " + *m.path;
    kProtoLog.debug(line);

    auto action = bridgeActionFromName(m.action);
    if (!action) {
      kProtoLog.warn("Unknown action: " + m.action);
      return;
    }
    switch (*action) {
      case BridgeAction::ready:
        if (m_callbacks.onReady) m_callbacks.onReady();
        break;
      case BridgeAction::navigate: {
        Json navigation =
            (m.payload && m.payload->is_object()) ? *m.payload : Json{{"route", m.payload.value_or(nullptr)}};
        if (m_callbacks.onNavigate) m_callbacks.onNavigate(navigation);
        break;
      }
      case BridgeAction::close: {
        std::optional<std::string> reason = m.reason;
        if (!reason && m.payload) reason = payload::stringIfString(*m.payload, "reason");
        if (m_callbacks.onClose) m_callbacks.onClose(reason);
        break;
      }
      case BridgeAction::error: {
        std::optional<std::string> text = m.error;
        if (!text && m.payload) text = payload::stringIfString(*m.payload, "error");
        std::string message = text.value_or("Unknown error");
        kBridgeLog.error("SDK ERROR: " + message);
        if (m_callbacks.onSdkError) m_callbacks.onSdkError(message);
        break;
      }
      default: break;
    }
  } catch (const std::exception& e) {
    kProtoLog.error("Error processing message", e);
  }
}

std::string BridgeHandler::eventScript(const Json& event) {
  const std::string json = event.dump();
  std::string script;
  script.reserve(json.size() * 2 + 96);
  script += "if (window.SdkReceiveMessage) {\n";
  script += "window.SdkReceiveMessage(" + json + ");\n";
  script += "} else {\n";
  script += "window.postMessage(" + json + ", '*');\n";
  script += "}";
  return script;
}

void BridgeHandler::sendToPage(const Json& event) {
  try {
    if (auto page = m_page.lock()) page->evaluateJavaScript(eventScript(event));
  } catch (...) {
    // Delivery into a page that is going away is allowed to fail.
  }
}

}  // namespace lumbra
