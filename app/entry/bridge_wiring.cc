/*
 * Connects a page to the shell: the installer makes a new handler for the page it is given and
 * sets it on the shell before the page serves it, while the callbacks hold the shell weakly and
 * drop messages once it has gone.
 */
#include "app/entry/bridge_wiring.h"

#include <cstdio>

#include "app/bridge/bridge_handler.h"

namespace lumbra {

namespace {

BridgeCallbacks shellCallbacks(const std::weak_ptr<AppShell>& weakShell) {
  BridgeCallbacks callbacks;
  callbacks.onReady = [weakShell] {
    auto shell = weakShell.lock();
    if (!shell) return;
    // A plain line for whoever started the program (scripts wait for it).
    std::fprintf(stdout, "Lumbra: web application ready (%s)\n", shell->startUrl().value_or("").c_str());
    // Output to a pipe is held back until its buffer fills, so without this flush a waiting script
    // would not see the line in time.
    std::fflush(stdout);
    shell->readyReceived();
  };
  callbacks.onNavigate = [weakShell](const Json& navigation) {
    if (auto shell = weakShell.lock()) shell->navigateRequested(navigation);
  };
  callbacks.onClose = [weakShell](std::optional<std::string> reason) {
    if (auto shell = weakShell.lock()) shell->closeRequested(reason);
  };
  callbacks.onSdkError = [weakShell](const std::string& text) {
    if (auto shell = weakShell.lock()) shell->sdkErrorReported(text);
  };
  return callbacks;
}

}  // namespace

ShellWebPage::BridgeInstaller bridgeInstaller(std::weak_ptr<AppShell> weakShell,
                                              std::shared_ptr<const ActionTable> actions) {
  return [weakShell, actions](ShellWebPage& page) {
    auto shell = weakShell.lock();
    if (!shell) return;
    // shared_from_this() needs a page that a shared_ptr already owns, so the installer cannot run
    // from the page's constructor.
    std::weak_ptr<BridgePage> bridgePage = std::static_pointer_cast<BridgePage>(page.shared_from_this());
    auto handler = BridgeHandler::create(bridgePage, shellCallbacks(weakShell), actions);
    shell->setBridgeHandler(handler);
    page.serveBridge(handler);
  };
}

}  // namespace lumbra
