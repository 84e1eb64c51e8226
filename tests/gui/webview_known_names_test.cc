// The web context told which handler names exist: the web process refuses
// the others itself, whatever a view registers.
#include <string>

#include <gtest/gtest.h>

#include "support/webview_harness.h"
#include "toolkit/webview/script_handlers.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra::webview;
using lumbra::test::PageServer;
using lumbra::test::PageValue;
using lumbra::test::WebViewWindow;

namespace {

TEST(WebViewKnownNames, OnlyNamedHandlersReachTheUiProcess) {
  gtk_init();
  WebContext::setUp({.handlerNames = {"AppBridge"}});
  // Later set-ups keep the first options.
  WebContext::setUp({.handlerNames = {"Other"}});

  PageServer server;
  server.setPage("/", "<p>names</p>");
  WebViewWindow window;
  ScriptHandlers handlers(window.view());
  int reached = 0;
  for (const char* name : {"AppBridge", "Unlisted"})
    handlers.registerHandler(name, [&](lumbra::webview::HandlerCall, Reply reply) {
      ++reached;
      reply.resolve("served");
    });
  ASSERT_TRUE(window.load(server.url(0, "/")));

  auto call = [&](const std::string& name) {
    return window.run("try { return await AppHost.callHandler('" + name +
                      "'); } catch (e) { return 'rejected: ' + e; }");
  };
  EXPECT_EQ(call("AppBridge"), "served");
  EXPECT_EQ(call("Unlisted"), "rejected: Unknown handler");
  EXPECT_EQ(reached, 1);
}

}  // namespace
