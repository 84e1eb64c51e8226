// The channels that carry application links (deep links) from the program to
// the library. Kept beside the other channel names' conventions: channels are
// lower snake case ending in "_channel", methods lower camel case, names
// compared exactly.
//
// The program accepts a link only when its scheme is the build's URL scheme;
// everything that reaches these channels has passed that check.
#pragma once

#include <string_view>

namespace lumbra::channels::names::app_link {

// Answered by the program.
inline constexpr std::string_view kChannel = "app_link_channel";
// -> text or null: the newest link that arrived before the library answered
// onAppLink. Handing it over clears it, so it is answered once; a link that
// onAppLink delivered is never answered here.
inline constexpr std::string_view kGetInitialLink = "getInitialLink";

// Answered by the library; the program calls it.
inline constexpr std::string_view kEventsChannel = "app_link_events_channel";
// A link arrived (command line, a second start, or D-Bus Open). Argument:
// {"url": text}. Answer null. While this is not implemented the program keeps
// the newest link for getInitialLink.
inline constexpr std::string_view kOnAppLink = "onAppLink";

}  // namespace lumbra::channels::names::app_link
