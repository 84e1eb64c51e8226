// The program's windows on the test's X display, found with xdotool.
//
//   std::string id = visibleWindow("^Lumbra$", 60s);
//   ASSERT_FALSE(id.empty());
//   pressKeysIn(id, "ctrl+q");
#pragma once

#include <chrono>
#include <string>

namespace lumbra::test {

// The id of the first visible window whose name matches `namePattern`, or ""
// when none shows within `limit`. xdotool's search walks the whole window tree
// and gives up (an X BadWindow error) when a window goes away under it, as
// GTK's short-lived surfaces do on a loaded machine; it is asked again then.
std::string visibleWindow(const std::string& namePattern, std::chrono::milliseconds limit);

// Focuses the window and types `keys` into it (XTEST, as a learner's
// keyboard). Whether xdotool finished is not asked: the keys may close the
// window before it has.
void pressKeysIn(const std::string& windowId, const std::string& keys);

}  // namespace lumbra::test
