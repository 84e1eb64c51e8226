// Acting on the machine around the shell: display sleep, commands and
// detached programs, ending the process, application links, external URLs,
// and the system-interface hints (bars, orientation, haptics, safe area,
// review prompt).
#pragma once

#include <functional>
#include <memory>

#include "app/bridge/action_table.h"

namespace lumbra {

class AppLinkService;
class AppShell;
class ProcessExit;
class SystemChrome;

struct SystemActionDeps {
  SystemChrome& chrome;
  AppLinkService& links;
  ProcessExit& exit;
  // The shell component on screen, if any (the background colour is its).
  std::function<std::shared_ptr<AppShell>()> shell;
};

void registerSystemActions(ActionTableBuilder& table, SystemActionDeps deps);

}  // namespace lumbra
