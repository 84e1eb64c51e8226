// The bridge's action table as the product runs it: every action group
// registered into one table, in the dispatcher's order, each given the
// services it uses.
#pragma once

#include <functional>
#include <memory>

#include "app/bridge/action_table.h"

namespace lumbra {

class AppShell;
class PageStack;
struct AppServices;

// What only exists once the shell is on screen.
struct ShellHandles {
  std::function<std::shared_ptr<AppShell>()> shell;
  std::function<PageStack*()> pageStack;
};

std::shared_ptr<const ActionTable> buildActionTable(AppServices& services, ShellHandles handles = {});

}  // namespace lumbra
