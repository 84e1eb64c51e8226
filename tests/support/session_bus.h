// The test session's bus (dbus-run-session): who owns a name, and the
// application actions a running GApplication exports.
#pragma once

#include <string>

namespace lumbra::test {

bool busNameHasOwner(const std::string& name);
// Activates `action` (no parameter) of the GApplication `appId`, as a desktop
// shell or `gapplication action` does; whether the call was answered.
bool activateApplicationAction(const std::string& appId, const std::string& action);
// "app.lumbra.Shell" -> "/app/lumbra/Shell", where GApplication exports itself.
std::string applicationObjectPath(const std::string& appId);

}  // namespace lumbra::test
