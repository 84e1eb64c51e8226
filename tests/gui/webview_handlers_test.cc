// AppHost.callHandler end to end: a real window and WebKitWebView, pages
// served over plain HTTP from 127.0.0.1 on two ports (two origins).
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/frame_socket.h"
#include "base/json.h"
#include "protocol/web_process_messages.h"
#include "support/pump_loop.h"
#include "support/webview_harness.h"
#include "toolkit/webview/script_handlers.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra;
using namespace lumbra::webview;
using namespace std::chrono_literals;

namespace {

using test::PageServer;
using test::PageValue;
using test::waitUntil;
using test::WebViewWindow;
using Value = PageValue;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    gtk_init();
    WebContext::setUp();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

constexpr const char kPlainPage[] =
    "<!doctype html><html><body style='background:#eef3fb;font:18px sans-serif'>"
    "<h1>Lumbra web view test</h1><p>AppHost is <b id=s></b></p>"
    "<script>document.getElementById('s').textContent = typeof AppHost;</script></body></html>";

// Calls two handlers on load and reports what it got through a third.
constexpr const char kFramePage[] = R"(<!doctype html><html><body style='background:#fff3e0'>
<p>frame</p><script>
console.warn('frame says hi');
(async () => {
  const out = {};
  try { out.echo = await AppHost.callHandler('Echo', {from: 'frame'}); } catch (e) { out.echoError = e; }
  try { out.main = await AppHost.callHandler('MainOnly'); } catch (e) { out.mainError = e; }
  AppHost.callHandler('Report', out);
})();
</script></body></html>)";

class WebViewHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.setPage("/", kPlainPage);
    m_server.setPage("/frame", kFramePage);
    m_server.setPage("/with-frame", std::string(kPlainPage) + "<iframe style='width:400px;height:120px' src='" +
                                        m_server.url(1, "/frame") + "'></iframe>");
    m_handlers = std::make_unique<ScriptHandlers>(m_window.view());
    m_handlers->registerHandler("Echo", [this](HandlerCall call, Reply reply) {
      m_calls.push_back(call);
      reply.resolve(call.args);
    });
  }

  void load(const std::string& uri) { ASSERT_TRUE(m_window.load(uri)) << uri; }
  Value run(const std::string& body) { return m_window.run(body); }
  // {"ok": true, "value": v} or {"ok": false, "error": reason, "type": typeof reason}.
  Value call(const std::string& argsJs) {
    return run("try { return {ok: true, value: await AppHost.callHandler(" + argsJs +
               ")}; } catch (e) { return {ok: false, error: e, type: typeof e}; }");
  }

  PageServer m_server;
  WebViewWindow m_window;
  std::unique_ptr<ScriptHandlers> m_handlers;
  std::vector<HandlerCall> m_calls;
};

TEST_F(WebViewHandlers, EchoRoundTripResolvesWithTheReply) {
  load(m_server.url(0, "/"));
  Value answer = call(R"('Echo', {a: 1, text: 'grüße', list: [true, null]}, 'two', 3.5)");
  const Json sent = Json::array({Json{{"a", 1}, {"text", "grüße"}, {"list", {true, nullptr}}}, "two", 3.5});
  EXPECT_EQ(answer, (Value{{"ok", true}, {"value", Value::parse(sent.dump())}}));
  ASSERT_EQ(m_calls.size(), 1u);
  EXPECT_EQ(m_calls[0].args, sent);  // in the page's key order
  EXPECT_EQ(m_calls[0].frameUri, m_server.url(0, "/"));
  EXPECT_TRUE(m_calls[0].isMainFrame);

  // No arguments at all: an empty list; undefined answers decode as null.
  EXPECT_EQ(call("'Echo'"), (Value{{"ok", true}, {"value", Value::array()}}));
  m_handlers->registerHandler("Nothing", [](HandlerCall, Reply reply) { reply.resolve(); });
  EXPECT_EQ(call("'Nothing', 1"), (Value{{"ok", true}, {"value", nullptr}}));
}

// Another site gets another web process (WebKit swaps processes on such
// navigations) and a new page, whose own request for a socket WebKit holds
// back while the load is provisional: the socket the view offers at the
// commit reaches it.
TEST_F(WebViewHandlers, CallsStillWorkAfterTheMainFrameMovesToAnotherSite) {
  load(m_server.url(0, "/"));
  EXPECT_EQ(call("'Echo', 1"), (Value{{"ok", true}, {"value", Value::parse("[1]")}}));
  std::string otherSite = m_server.url(1, "/");
  otherSite.replace(otherSite.find("127.0.0.1"), 9, "localhost");
  load(otherSite);
  EXPECT_EQ(call("'Echo', 2"), (Value{{"ok", true}, {"value", Value::parse("[2]")}}));
  load(m_server.url(0, "/"));
  EXPECT_EQ(call("'Echo', 3"), (Value{{"ok", true}, {"value", Value::parse("[3]")}}));
  ASSERT_EQ(m_calls.size(), 3u);
  EXPECT_EQ(m_calls[1].frameUri, otherSite);
}

TEST_F(WebViewHandlers, FailuresRejectThePromiseWithTheirText) {
  m_handlers->registerHandler("Refuse", [](HandlerCall, Reply reply) { reply.reject("Missing \"url\" in payload"); });
  m_handlers->registerHandler("Throw", [](HandlerCall, Reply) { throw std::runtime_error("boom"); });
  m_handlers->registerHandler("Drop", [](HandlerCall, Reply) {});
  m_handlers->registerHandler("Gone", [](HandlerCall, Reply reply) { reply.resolve(1); });
  m_handlers->unregisterHandler("Gone");
  load(m_server.url(0, "/"));
  const std::pair<std::string, std::string> cases[] = {
      {"'Refuse'", "Missing \"url\" in payload"},
      {"'Throw'", "boom"},
      {"'Drop'", "Handler \"Drop\" did not answer"},
      {"'NoSuchHandler', {}", "Unknown handler"},
      {"'Gone'", "Unknown handler"},
      {"'Echo', 10n", "TypeError: JSON.stringify cannot serialize BigInt."},
  };
  for (const auto& [args, text] : cases)
    EXPECT_EQ(call(args), (Value{{"ok", false}, {"error", text}, {"type", "string"}})) << args;
}

TEST_F(WebViewHandlers, RepliesMayComeLaterAndInAnyOrder) {
  std::vector<std::pair<Json, Reply>> waiting;
  m_handlers->registerHandler(
      "Later", [&](HandlerCall call, Reply reply) { waiting.emplace_back(call.args[0], std::move(reply)); });
  load(m_server.url(0, "/"));
  auto script =
      m_window.start("return await Promise.all([AppHost.callHandler('Later', 1), AppHost.callHandler('Later', 2)]);");
  ASSERT_TRUE(waitUntil([&] { return waiting.size() == 2; }));
  waiting[1].second.resolve(waiting[1].first.get<int>() * 10);
  // Dropping the handlers does not strand a reply that is still held.
  m_handlers.reset();
  waiting[0].second.resolve(waiting[0].first.get<int>() * 10);
  ASSERT_TRUE(waitUntil([&] { return script->result.has_value(); }));
  EXPECT_EQ(*script->result, Value::array({10, 20}));
  // With the handlers gone, the page gets the answer for unknown names.
  EXPECT_EQ(call("'Later', 3"), (Value{{"ok", false}, {"error", "Unknown handler"}, {"type", "string"}}));
}

TEST_F(WebViewHandlers, FramesAreIdentifiedByWebKitNotByThePage) {
  std::optional<Json> report;
  std::vector<ConsoleMessage> console;
  m_handlers->registerHandler("Report", [&](HandlerCall call, Reply reply) {
    report = call.args[0];
    m_calls.push_back(call);
    reply.resolve();
  });
  m_handlers->registerHandler(
      "MainOnly", [](HandlerCall, Reply reply) { reply.resolve("main"); }, FrameScope::MainFrameOnly);
  m_handlers->setConsoleListener([&](const ConsoleMessage& m) { console.push_back(m); });
  load(m_server.url(0, "/with-frame"));
  ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));

  // A frame of the other origin: its own URI, not the main frame, and no way
  // into the main-frame-only handler.
  EXPECT_EQ(*report, (Json{{"echo", Json::array({Json{{"from", "frame"}}})}, {"mainError", "Unknown handler"}}));
  ASSERT_EQ(m_calls.size(), 2u);
  for (const HandlerCall& c : m_calls) {
    EXPECT_EQ(c.frameUri, m_server.url(1, "/frame"));
    EXPECT_FALSE(c.isMainFrame);
  }
  ASSERT_TRUE(waitUntil([&] { return !console.empty(); }));
  EXPECT_EQ(console[0].text, "frame says hi");
  EXPECT_EQ(console[0].level, ConsoleLevel::Warning);

  // An about:blank frame that the page made itself reports about:blank.
  m_calls.clear();
  Value answer =
      run("const f = document.createElement('iframe'); document.body.appendChild(f);"
          "return await f.contentWindow.AppHost.callHandler('Echo', 'blank');");
  EXPECT_EQ(answer, Value::array({"blank"}));
  ASSERT_EQ(m_calls.size(), 1u);
  EXPECT_EQ(m_calls[0].frameUri, "about:blank");
  EXPECT_FALSE(m_calls[0].isMainFrame);
}

// One frame shows three documents in turn: each call reports the origin of
// the document that made it, a sandboxed one the opaque "null".
TEST_F(WebViewHandlers, EachDocumentReportsItsOwnSecurityOrigin) {
  m_server.setPage("/calls", "<!doctype html><script>AppHost.callHandler('Echo', location.href);</script>");
  load(m_server.url(1, "/"));
  const std::string first = m_server.url(1, "/calls"), second = m_server.url(0, "/calls");
  run("const f = document.createElement('iframe'); f.src = '" + first +
      "'; document.body.appendChild(f);"
      "window.next = (src, sandbox) => { if (sandbox) f.sandbox = 'allow-scripts'; f.src = src; };");
  ASSERT_TRUE(waitUntil([&] { return m_calls.size() == 1; }));
  run("next('" + second + "', false);");
  ASSERT_TRUE(waitUntil([&] { return m_calls.size() == 2; }));
  run("next('" + second + "?sandboxed', true);");
  ASSERT_TRUE(waitUntil([&] { return m_calls.size() == 3; }));
  auto originOf = [](const std::string& url) { return url.substr(0, url.find('/', url.find("//") + 2)); };
  EXPECT_EQ(m_calls[0].securityOrigin, originOf(first));
  EXPECT_EQ(m_calls[1].securityOrigin, originOf(second));
  EXPECT_EQ(m_calls[2].securityOrigin, "null");
  EXPECT_EQ(m_calls[2].frameUri, second + "?sandboxed");
}

// The page's code after an answer runs at once, inside WebKit's handling of
// an event of ours; it must not see that event as the window's.
TEST_F(WebViewHandlers, ThePageSeesNoEventOfOursAfterAnAnswer) {
  load(m_server.url(0, "/"));
  EXPECT_EQ(run("await AppHost.callHandler('Echo', 1); const seen = String(window.event);"
                "await Promise.resolve(); return [seen, String(window.event)];"),
            Value::array({"undefined", "undefined"}));
}

TEST_F(WebViewHandlers, AFunctionKeptFromAReplacedDocumentCannotBorrowTheNewOne) {
  // A page of origin 1 keeps callHandler of its own frame, then navigates that
  // frame to origin 0 and calls the kept function.
  load(m_server.url(1, "/"));
  Value answer = run(
      "const f = document.createElement('iframe');"
      "await new Promise(r => { f.onload = r; f.src = '" +
      m_server.url(1, "/") +
      "'; document.body.appendChild(f); });"
      "const kept = f.contentWindow.AppHost.callHandler;"
      "await new Promise(r => { f.onload = r; f.src = '" +
      m_server.url(0, "/") +
      "'; });"
      "try { return {ok: true, value: await kept('Echo', 'stolen')}; } catch (e) { return {ok: false, error: e}; }");
  EXPECT_EQ(answer, (Value{{"ok", false}, {"error", "Calling frame is no longer current"}}));
  for (const HandlerCall& c : m_calls) EXPECT_NE(c.frameUri, m_server.url(0, "/"));
}

TEST_F(WebViewHandlers, ConsoleMessagesArriveWithTheirLevels) {
  std::vector<ConsoleMessage> console;
  m_handlers->setConsoleListener([&](const ConsoleMessage& m) { console.push_back(m); });
  load(m_server.url(0, "/"));
  run("console.log('a log'); console.info('an info'); console.warn('a warning');"
      "console.error('an error'); console.debug('a debug'); return null;");
  ASSERT_TRUE(waitUntil([&] { return console.size() >= 5; }));
  const std::vector<std::pair<ConsoleLevel, std::string>> expected = {
      {ConsoleLevel::Log, "a log"},      {ConsoleLevel::Info, "an info"},  {ConsoleLevel::Warning, "a warning"},
      {ConsoleLevel::Error, "an error"}, {ConsoleLevel::Debug, "a debug"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(console[i].level, expected[i].first) << i;
    EXPECT_EQ(console[i].text, expected[i].second) << i;
  }
}

TEST_F(WebViewHandlers, MessagesOverTheLimitsAreRejectedBeforeDecoding) {
  load(m_server.url(0, "/"));
  Value huge = call("'Echo', 'x'.repeat(17 * 1024 * 1024)");
  EXPECT_EQ(huge["ok"], false);
  EXPECT_EQ(huge["error"], "Message too large: 17825796 bytes (limit 16777216)");

  // The argument list is one level: 63 more are allowed, 64 are not.
  auto nested = [&](int depth) {
    return run("let v = 1; for (let i = 0; i < " + std::to_string(depth) +
               "; ++i) v = [v];"
               "try { await AppHost.callHandler('Echo', v); return 'ok'; } catch (e) { return e; }");
  };
  EXPECT_EQ(nested(63), "ok");
  EXPECT_EQ(nested(64), "Message nested too deeply (limit 64)");
  EXPECT_EQ(m_calls.size(), 1u);  // only the call within the limits
}

TEST_F(WebViewHandlers, HandlersOutliveOrFollowTheirView) {
  load(m_server.url(0, "/"));
  EXPECT_THROW(ScriptHandlers second(m_window.view()), std::logic_error);
  EXPECT_EQ(ScriptHandlers::of(m_window.view()), m_handlers.get());
  m_window.destroy();
  ASSERT_TRUE(waitUntil([&] { return m_handlers->view() == nullptr; }, 5s));
}

// The UI end of a page's socket, driven by a web process that writes what it
// likes: each bad frame gets its own refusal, and the good ones are still served.
TEST_F(WebViewHandlers, AHostileWebProcessGetsARefusalForEachBadFrame) {
  std::vector<ConsoleMessage> console;
  m_handlers->setConsoleListener([&](const ConsoleMessage& m) { console.push_back(m); });
  m_handlers->setLimits({.maxJsonBytes = 1000, .maxDepth = 64});
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  m_handlers->attachChannel(ends[0]);
  const int peer = ends[1];

  auto frame = [](std::uint64_t number, const std::string& payload) {
    return frameHeader(number, static_cast<std::uint32_t>(payload.size())) + payload;
  };
  auto callFrame = [&](std::uint64_t number, const char* name, const char* args) {
    return frame(number, webext::serializedParameters(g_variant_new(webext::kHandlerCall.type.data(), name, args,
                                                                    "https://a.test/", "https://a.test", TRUE)));
  };
  const std::string huge(2 << 20, '[');
  const std::string stream =
      frame(1, "not a call") + callFrame(2, "Missing", "[]") + frame(3, huge) + callFrame(4, "Echo", "[1") +
      frame(0, "not a console message") +
      frame(0, webext::serializedParameters(g_variant_new(webext::kConsoleMessage.type.data(), 3u, "kept", "", 1u))) +
      callFrame(5, "Echo", "[\"still served\"]");
  // Written as the UI end reads it: the socket holds far less than the huge frame.
  std::size_t written = 0;
  FrameReader answers(1 << 20);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        if (written < stream.size()) {
          const ssize_t n = send(peer, stream.data() + written, stream.size() - written, MSG_DONTWAIT);
          if (n > 0) written += static_cast<std::size_t>(n);
        }
        auto space = answers.space();
        const ssize_t n = recv(peer, space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0)
          if (auto event = answers.commit(static_cast<std::size_t>(n))) {
            GVariant* answer = webext::parametersFromPayload(event->payload, webext::kHandlerCallResponse);
            gboolean resolved = FALSE;
            const char* text = "(not an answer)";
            if (answer) g_variant_get(answer, "(b&s)", &resolved, &text);
            got.emplace_back(event->number, std::string(resolved ? "resolved " : "rejected ") + text);
            if (answer) g_variant_unref(answer);
          }
        return got.size() == 5;
      },
      15s));
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {1, "rejected Malformed message"},
      {2, "rejected Unknown handler"},
      {3, "rejected Message too large: 2097152 bytes (limit 1000)"},
      {4, "rejected Malformed arguments"},
      {5, "resolved [\"still served\"]"},
  };
  EXPECT_EQ(got, expected);
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].text, "kept");
  EXPECT_EQ(m_calls.size(), 1u);
  close(peer);
}

// However often a web process asks, a view serves a few sockets: past them,
// the oldest is retired, and closed once no answer to it is outstanding.
// An Echo call of 7 on the UI end of `peer`'s socket, and the text of its answer.
std::string echoSevenOn(int peer) {
  const std::string payload = webext::serializedParameters(
      g_variant_new(webext::kHandlerCall.type.data(), "Echo", "[7]", "https://a.test/", "https://a.test", TRUE));
  const std::string call = frameHeader(9, static_cast<std::uint32_t>(payload.size())) + payload;
  EXPECT_EQ(send(peer, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
  FrameReader reader(1 << 20);
  std::optional<FrameReader::Event> answer;
  const bool answered = test::pumpUntil(
      [&] {
        auto space = reader.space();
        const ssize_t n = recv(peer, space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0 && !answer) answer = reader.commit(static_cast<std::size_t>(n));
        return answer.has_value();
      },
      5s);
  if (!answered) return "(no answer)";
  GVariant* parameters = webext::parametersFromPayload(answer->payload, webext::kHandlerCallResponse);
  if (!parameters) return "(malformed answer)";
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", nullptr, &text);
  std::string out = text;
  g_variant_unref(parameters);
  return out;
}

// A socket of the view's, attached as the view does for each page or commit;
// the page's end.
int attachSocket(ScriptHandlers& handlers) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  handlers.attachChannel(ends[0]);
  return ends[1];
}

bool closedByTheView(int peer) {
  char byte;
  return test::pumpUntil([&] { return recv(peer, &byte, 1, MSG_DONTWAIT) == 0; }, 5s);
}

TEST_F(WebViewHandlers, AViewServesAFewPageSocketsAtMost) {
  std::vector<int> peers;
  for (int i = 0; i < 5; ++i) peers.push_back(attachSocket(*m_handlers));
  EXPECT_TRUE(closedByTheView(peers[0]));
  for (std::size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(echoSevenOn(peers[i]), "[7]") << i;
  for (int peer : peers) close(peer);
}

// The sockets the view offers at each commit, which a page that has its own
// closes, never push out the socket a page works on: past the cap, one that
// carried nothing goes first.
TEST_F(WebViewHandlers, OfferedSocketsNeverPushOutOneInUse) {
  const int working = attachSocket(*m_handlers);
  EXPECT_EQ(echoSevenOn(working), "[7]");
  std::vector<int> offers;
  for (int i = 0; i < 4; ++i) offers.push_back(attachSocket(*m_handlers));
  EXPECT_TRUE(closedByTheView(offers[0]));
  EXPECT_EQ(echoSevenOn(working), "[7]");
  close(working);
  for (int peer : offers) close(peer);
}

}  // namespace
