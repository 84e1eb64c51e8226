// Who may reach the bridge, end to end: real WebKit frames of every kind
// calling AppBridge through their own AppHost, the real dispatcher deciding
// on what the web process reports of the calling frame. Origin 0 of the page
// server is the content origin; origin 1 is another site.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/bridge/action_table.h"
#include "app/bridge/bridge_handler.h"
#include "base/json.h"
#include "support/fake_bridge_page.h"
#include "support/webview_harness.h"
#include "toolkit/async/task.h"
#include "toolkit/webview/origin.h"
#include "toolkit/webview/script_handlers.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra;
using namespace std::chrono_literals;

namespace {

using test::PageServer;
using test::PageValue;
using test::WebViewWindow;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    gtk_init();
    webview::WebContext::setUp();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// What an answered call gives; a refused one answers null.
constexpr const char kAnswered[] = "answered";

// A frame that calls the bridge through its own AppHost once loaded and
// reports to the top window, tagged with its frame name.
constexpr const char kProbe[] =
    "<script>(async () => { let answer;"
    " try { answer = await AppHost.callHandler('AppBridge', {action: 'GET_APP_VERSION'}); }"
    " catch (e) { answer = 'rejected: ' + e; }"
    " top.postMessage({probe: name, answer}, '*'); })();</script>";

// A sandboxed parent's own children: a srcdoc one that calls by itself, and
// an about:blank one that it tries to call through. WebKit keeps the two
// opaque origins apart, so the parent cannot even reach the child's AppHost.
constexpr const char kSandboxedParent[] =
    "<script>"
    "const doc = document.createElement('iframe'); doc.name = 'srcdoc-in-sandbox';"
    "doc.srcdoc = PROBE; document.body.appendChild(doc);"
    "const blank = document.createElement('iframe'); document.body.appendChild(blank);"
    "const post = answer => top.postMessage({probe: 'blank-in-sandbox', answer}, '*');"
    "try {"
    "  blank.contentWindow.AppHost.callHandler('AppBridge', {action: 'GET_APP_VERSION'})"
    "    .then(post, e => post('rejected: ' + e));"
    "} catch (e) { post('unreachable: ' + e.name); }"
    "</script>";

// The top page: waits for the report of one probe.
constexpr const char kTop[] =
    "<!doctype html><html><body><script>"
    "window.reportOf = tag => new Promise(resolve => addEventListener('message', function on(e) {"
    "  if (e.data && e.data.probe === tag) { removeEventListener('message', on); resolve(e.data.answer); }"
    "}));"
    "window.addFrame = attrs => { const f = document.createElement('iframe');"
    "  for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);"
    "  document.body.appendChild(f); return f; };"
    "</script></body></html>";

std::string jsString(const std::string& text) { return Json(text).dump(); }

class BridgeOrigins : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.setPage("/", kTop);
    m_server.setPage("/probe", std::string("<!doctype html><body>") + kProbe + "</body>");
    std::string parent = kSandboxedParent;
    // Inside an inline script, "</script>" of the probe must not end it.
    std::string probe;
    for (char c : jsString(kProbe)) {
      if (c == '/' && !probe.empty() && probe.back() == '<') probe += '\\';
      probe += c;
    }
    parent.replace(parent.find("PROBE"), 5, probe);
    m_server.setPage("/sandboxed-parent", "<!doctype html><body>" + parent + "</body>");

    ActionTableBuilder table;
    table.bind(BridgeAction::getAppVersion, [](ActionCall) -> async::Task<Json> { co_return Json(kAnswered); });
    m_bridge = BridgeHandler::create(m_page, BridgeCallbacks{}, table.build());
    m_handlers = std::make_unique<webview::ScriptHandlers>(m_window.view());
    std::weak_ptr<BridgeHandler> weak = m_bridge;
    m_handlers->registerHandler("AppBridge", [weak](webview::HandlerCall call, webview::Reply reply) {
      async::spawn(answer(weak.lock(), std::move(call), std::move(reply)));
    });
    ASSERT_TRUE(m_window.load(m_server.url(0, "/")));
  }

  static async::Task<void> answer(std::shared_ptr<BridgeHandler> bridge, webview::HandlerCall call,
                                  webview::Reply reply) {
    try {
      BridgeCaller caller{std::move(call.frameUri), std::move(call.securityOrigin)};
      Json result = co_await bridge->dispatch(std::move(call.args), std::move(caller));
      reply.resolve(result);
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
  }

  // Runs `setup` in the top page and gives the report of probe `tag`.
  PageValue report(const std::string& tag, const std::string& setup) {
    return m_window.run("const report = reportOf(" + jsString(tag) + ");" + setup + "; return await report;");
  }

  PageServer m_server;
  WebViewWindow m_window;
  std::shared_ptr<lumbra::testing::FakeBridgePage> m_page =
      std::make_shared<lumbra::testing::FakeBridgePage>(webview::originOf(m_server.url(0, "/")));
  std::shared_ptr<BridgeHandler> m_bridge;
  std::unique_ptr<webview::ScriptHandlers> m_handlers;
};

struct FrameCase {
  const char* name;
  // Script for the top page that makes the frame(s); SERVER0 and SERVER1
  // stand for the two origins' base URLs, LOCALHOST0 for origin 0 under
  // another host name, PROBE for the probe's HTML as a JS string.
  std::string setup;
  const char* tag;
  Json expected;
};

TEST_F(BridgeOrigins, OnlyFramesWhoseSecurityOriginIsTheContentOriginAreAnswered) {
  const std::string server0 = m_server.url(0, "");
  const std::string server1 = m_server.url(1, "");
  std::string localhost0 = server0;
  localhost0.replace(localhost0.find("127.0.0.1"), 9, "localhost");

  const Json answered = kAnswered, refused = nullptr;
  const FrameCase cases[] = {
      {"same-origin frame", "addFrame({name: 'same', src: SERVER0 + '/probe'})", "same", answered},
      {"sandboxed frame", "addFrame({name: 'sandboxed', sandbox: 'allow-scripts', src: SERVER0 + '/probe'})",
       "sandboxed", refused},
      {"sandboxed frame allowed its origin",
       "addFrame({name: 'sandboxed-same', sandbox: 'allow-scripts allow-same-origin', src: SERVER0 + '/probe'})",
       "sandboxed-same", answered},
      {"about:blank child of the content",
       "const f = addFrame({}); f.contentWindow.AppHost.callHandler('AppBridge', {action: 'GET_APP_VERSION'})"
       ".then(answer => postMessage({probe: 'blank', answer}, '*'))",
       "blank", refused},
      {"srcdoc child of the content", "addFrame({name: 'srcdoc', srcdoc: PROBE})", "srcdoc", refused},
      {"about:blank child of a sandboxed frame",
       "addFrame({sandbox: 'allow-scripts', src: SERVER0 + '/sandboxed-parent'})", "blank-in-sandbox",
       "unreachable: SecurityError"},
      {"srcdoc child of a sandboxed frame", "addFrame({sandbox: 'allow-scripts', src: SERVER0 + '/sandboxed-parent'})",
       "srcdoc-in-sandbox", refused},
      {"data: frame", "addFrame({name: 'data', src: 'data:text/html,' + encodeURIComponent(PROBE)})", "data", refused},
      {"blob: frame of the content",
       "addFrame({name: 'blob', src: URL.createObjectURL(new Blob([PROBE], {type: 'text/html'}))})", "blob", answered},
      {"look-alike host", "addFrame({name: 'host', src: LOCALHOST0 + '/probe'})", "host", refused},
      {"look-alike port", "addFrame({name: 'port', src: SERVER1 + '/probe'})", "port", refused},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string setup = "const SERVER0 = " + jsString(server0) + ", SERVER1 = " + jsString(server1) +
                        ", LOCALHOST0 = " + jsString(localhost0) + ", PROBE = " + jsString(kProbe) + ";" + c.setup;
    EXPECT_EQ(report(c.tag, setup), PageValue::parse(c.expected.dump()));
  }
}

TEST_F(BridgeOrigins, AFrameNavigatedAwayAndBackIsJudgedByTheDocumentItShows) {
  const std::string server0 = jsString(m_server.url(0, "/probe"));
  const std::string server1 = jsString(m_server.url(1, "/probe"));
  EXPECT_EQ(report("moving", "window.moving = addFrame({name: 'moving', src: " + server0 + "})"), PageValue(kAnswered));
  EXPECT_EQ(report("moving", "moving.src = " + server1), PageValue(nullptr));
  EXPECT_EQ(report("moving", "moving.src = " + server0), PageValue(kAnswered));
  // The top page itself is the content.
  EXPECT_EQ(m_window.run("return await AppHost.callHandler('AppBridge', {action: 'GET_APP_VERSION'});"),
            PageValue(kAnswered));
}

}  // namespace
