/*
 * Receives links from the program in two ways: as calls on the events channel while it runs, and
 * as the answer to one request for the link it kept earlier. listen() registers the channel
 * handler before it sends that request, so a link arriving between the two steps still finds a
 * handler. Every failed request is logged and ends as an absent link.
 */
#include "app/platform/native/app_link_events.h"

#include "app/platform/native/native_channels.h"
#include "protocol/app_link_names.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

namespace names = channels::names::app_link;

const Logger kLog("AppLink");

}  // namespace

AppLinkEvents::~AppLinkEvents() {
  // The registered lambda holds `this`, so it must not outlive the object. An object that never
  // listened leaves the channel's handler alone.
  if (m_listening) setNativeCallHandler(names::kEventsChannel, nullptr);
}

async::Task<std::optional<std::string>> AppLinkEvents::listen(LinkHandler onLink) {
  m_onLink = std::move(onLink);
  // A second listen() only swaps m_onLink, which the registered lambda reads anew for each link;
  // the initial link is asked for again.
  if (!m_listening) {
    m_listening = true;
    setNativeCallHandler(names::kEventsChannel,
                         [this](const channels::MethodCall& call, channels::MethodResponder out) {
                           if (call.method != names::kOnAppLink) return out.notImplemented();
                           const channels::ChannelValue* url = call.arguments.find("url");
                           if (!url || !url->ifString()) {
                             kLog.warn("onAppLink without a \"url\" text");
                             return out.error("invalid-arguments", "onAppLink takes {\"url\": text}");
                           }
                           // Answered before the link is handled: the program only waits to know
                           // that it was taken.
                           out.success();
                           // Calling the copy keeps the running function alive if it replaces
                           // m_onLink.
                           LinkHandler handler = m_onLink;  // the handler may listen again
                           if (handler) handler(*url->ifString());
                         });
  }

  NativeResult reply = co_await callNative(names::kChannel, names::kGetInitialLink);
  switch (reply.kind()) {
    case NativeResult::Kind::Value:
      if (const std::string* link = reply.value().ifString()) co_return *link;
      // Null is the normal answer when no link was kept, so it is not logged.
      if (!reply.value().isNull()) kLog.warn("getInitialLink answered neither a text nor null");
      co_return std::nullopt;
    case NativeResult::Kind::NativeError:
      kLog.error("Failed to get the initial link", reply.errorText());
      co_return std::nullopt;
    case NativeResult::Kind::NotImplemented: kLog.warn(notAvailableMessage(names::kChannel)); co_return std::nullopt;
    case NativeResult::Kind::Failed:
      kLog.error("Failed to get the initial link", reply.errorText());
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

}  // namespace lumbra
