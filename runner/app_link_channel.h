// Hands application links to the library.
//
// Each accepted link is sent to the library's app_link_events_channel
// (onAppLink). The library starts after the first link may have come (a
// link on the command line of the first start, a D-Bus activation by Open),
// so while onAppLink is not implemented the newest link is kept and
// app_link_channel's getInitialLink hands it over once. Names and arguments:
// protocol/app_link_names.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_link_filter.h"
#include "toolkit/channels/method_channel.h"

namespace lumbra::runner {

class AppLinkChannel {
 public:
  enum class Verdict { Accepted, Refused };

  // `messenger` must outlive this object.
  AppLinkChannel(channels::BinaryMessenger& messenger, AppLinkFilter filter);
  ~AppLinkChannel();
  AppLinkChannel(const AppLinkChannel&) = delete;
  AppLinkChannel& operator=(const AppLinkChannel&) = delete;

  // A text from outside: a link of ours goes to the library (logged by scheme
  // and host on standard output); anything else is logged on standard error
  // and dropped.
  Verdict offer(std::string_view text);

  // The link kept for getInitialLink, if any.
  const std::optional<std::string>& pendingLink() const { return m_pending; }

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder);
  void deliver(const std::string& link);

  AppLinkFilter m_filter;
  channels::MethodChannel m_channel;
  channels::MethodChannel m_events;
  std::optional<std::string> m_pending;
  // Replies may come after this object is gone; they check this first.
  std::shared_ptr<AppLinkChannel*> m_self;
};

}  // namespace lumbra::runner
