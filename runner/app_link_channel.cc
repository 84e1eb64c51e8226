/*
 * Passes links from outside to the library, with one channel to send them and another to answer
 * its request for a link that came too early. offer() filters and logs a text, then deliver()
 * sends it. The reply, which comes later, decides whether the link stays in m_pending, and
 * handle() empties that slot.
 */
#include "runner/app_link_channel.h"

#include <cstdio>

#include "protocol/app_link_names.h"

namespace lumbra::runner {

namespace names = channels::names::app_link;

AppLinkChannel::AppLinkChannel(channels::BinaryMessenger& messenger, AppLinkFilter filter)
    : m_filter(std::move(filter)),
      m_channel(messenger, std::string(names::kChannel)),
      m_events(messenger, std::string(names::kEventsChannel)),
      m_self(std::make_shared<AppLinkChannel*>(this)) {
  m_channel.setMethodCallHandler(
      [this](const channels::MethodCall& call, channels::MethodResponder responder) { handle(call, responder); });
}

// The handler holds a bare `this`, so it is taken off before the members it uses are destroyed.
AppLinkChannel::~AppLinkChannel() { m_channel.setMethodCallHandler(nullptr); }

AppLinkChannel::Verdict AppLinkChannel::offer(std::string_view text) {
  if (std::optional<std::string> why = m_filter.refusal(text)) {
    std::fprintf(stderr, "Lumbra: a link was refused (%s)\n", why->c_str());
    return Verdict::Refused;
  }
  std::string link(text);
  std::printf("Lumbra: link received for %s\n", AppLinkFilter::describe(link).c_str());
  std::fflush(stdout);
  deliver(link);
  return Verdict::Accepted;
}

void AppLinkChannel::deliver(const std::string& link) {
  // m_self is the only lasting owner, so once this object is destroyed lock() gives null and a
  // late reply touches nothing.
  std::weak_ptr<AppLinkChannel*> weak = m_self;
  m_events.invokeMethod(names::kOnAppLink, channels::ChannelMap{{"url", link}},
                        [weak, link](channels::MethodReply reply, std::exception_ptr) {
                          std::shared_ptr<AppLinkChannel*> self = weak.lock();
                          if (!self) return;
                          if (reply.kind() == channels::MethodReply::Kind::NotImplemented) {
                            (*self)->m_pending = link;
                          } else {
                            // The library has it; an older kept link would
                            // now come second and overwrite it.
                            (*self)->m_pending.reset();
                          }
                        });
}

void AppLinkChannel::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kGetInitialLink) {
    // The exchange empties m_pending as it reads it, so a second call gets a null value unless
    // another link was kept in between.
    std::optional<std::string> link = std::exchange(m_pending, std::nullopt);
    return responder.success(link ? channels::ChannelValue(*link) : channels::ChannelValue());
  }
  responder.notImplemented();
}

}  // namespace lumbra::runner
