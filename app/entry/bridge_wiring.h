// How the shell web page's bridge is wired: a bridge handler per accepted web
// view, routing through the product's action table, its lifecycle messages
// going to the shell, and READY announced on the program's standard output.
#pragma once

#include <memory>

#include "app/bridge/action_table.h"
#include "app/shell/app_shell.h"
#include "app/web/shell_web_page.h"

namespace lumbra {

ShellWebPage::BridgeInstaller bridgeInstaller(std::weak_ptr<AppShell> shell,
                                              std::shared_ptr<const ActionTable> actions);

}  // namespace lumbra
