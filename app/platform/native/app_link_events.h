// The library's end of the program's link channels (protocol/app_link_names.h):
// answers onAppLink on app_link_events_channel, and asks app_link_channel for
// the link that arrived before it answered. The order is what keeps every
// link: once onAppLink is answered the program sends each new link there and
// keeps none back, so the one it kept before is asked for afterwards.
//
//   AppLinkEvents events;
//   std::optional<std::string> earlier = co_await events.listen([](std::string url) { ... });
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

class AppLinkEvents {
 public:
  using LinkHandler = std::function<void(std::string url)>;

  AppLinkEvents() = default;
  // Stops answering onAppLink.
  ~AppLinkEvents();
  AppLinkEvents(const AppLinkEvents&) = delete;
  AppLinkEvents& operator=(const AppLinkEvents&) = delete;

  // Answers onAppLink from now on, handing each link to `onLink` (which
  // replaces the handler of an earlier call), then gives the link the program
  // kept, if any. Never throws: a failed call is logged and gives nothing.
  async::Task<std::optional<std::string>> listen(LinkHandler onLink);

 private:
  bool m_listening = false;
  LinkHandler m_onLink;
};

}  // namespace lumbra
